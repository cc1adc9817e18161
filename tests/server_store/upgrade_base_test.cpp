// A base folder written by the version before this journal form, killed
// with answered changes in both journals (tests/data/upgrade_base: the
// accounts anna, ben and carla and the database Team with the entry "first"
// in the files; then dora added, anna's full name set, ben removed, the
// entries "second" and "third" added and "first" renamed, each only in a
// journal): the new version serves every one of those changes, reads the
// journals without writing them, and the first change of each store leaves
// its journal in its own form.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/model/users.h"
#include "common/passfile/passfile.h"
#include "server/store/commit/database_storage.h"
#include "server/store/commit/store_journal.h"
#include "server/store/store_paths.h"
#include "store_fixture.h"

namespace cv::upgrade_base_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "Team.crvx";

class UpgradeBase : public ::testing::Test {
  protected:
    UpgradeBase() {
        fs::copy(fs::path(CV_TEST_DATA) / "upgrade_base", copy_.Path(),
                 fs::copy_options::recursive);
    }

    fs::path SettingsJournal() const {
        return StoreJournal::PathFor(copy_.Path() / "Data" / "crv_srv.cfg");
    }
    fs::path DatabaseJournal() const {
        return StoreJournal::PathFor(DatabaseFolder(env_->StorageDir(), kName) / kDatabaseFileName);
    }

    // Every answered change, from a start on the folder, with the later
    // ones of ChangeEachStore when they were made.
    void ExpectEveryChange(bool later) {
        TServerData& data = env_->Start();
        const auto storage = data.Storage();
        ASSERT_NE(storage->Users().FindByName("anna"), nullptr);
        EXPECT_EQ(storage->Users().FindByName("anna")->FullName(), "Anna Berg");
        EXPECT_EQ(storage->Users().FindByName("ben"), nullptr);
        ASSERT_NE(storage->Users().FindByName("carla"), nullptr);
        EXPECT_EQ(storage->Users().FindByName("carla")->FullName() == "Carla Ode", later);
        EXPECT_NE(storage->Users().FindByName("dora"), nullptr);
        const auto fileObj = storage->FileObjects().FindByName(kName);
        ASSERT_NE(fileObj, nullptr);
        data.Databases().OpenFileObject(*fileObj);
        std::vector<std::string> names;
        {
            const std::lock_guard lock(*fileObj);
            for (const TInfo2Item& item : fileObj->FileData()->Passwords()) {
                names.push_back(item.ID);
            }
        }
        std::vector<std::string> expected{"first, renamed", "second", "third"};
        if (later) {
            expected.emplace_back("fourth");
        }
        EXPECT_EQ(names, expected);
    }

    // An account's full name and an entry changed as requests change them,
    // each answered once its record is synced.
    void ChangeEachStore() {
        TServerData& data = env_->Data();
        bool journalled = false;
        ASSERT_TRUE(test::ChangeFullName(data, "carla", "Carla Ode", &journalled));
        ASSERT_TRUE(journalled);
        test::AddEntryDurably(data, *data.Storage()->FileObjects().FindByName(kName), "fourth");
    }

    static bool OfThisForm(const fs::path& journal) {
        const std::string bytes = test::ReadTextFile(journal);
        return bytes.size() >= journal_format::kMagicSize &&
               journal_format::IsCurrentMagic(
                   std::span<const std::uint8_t, journal_format::kMagicSize>(
                       reinterpret_cast<const std::uint8_t*>(bytes.data()),
                       journal_format::kMagicSize));
    }

    test::TempFolder copy_;
    std::optional<test::StoreEnv> env_{std::in_place, copy_.Path()};
};

TEST_F(UpgradeBase, EveryAnsweredChangeInTheEarlierJournalsIsServedAndTheyAreNotWrittenAgain) {
    ASSERT_FALSE(OfThisForm(SettingsJournal()));
    ASSERT_FALSE(OfThisForm(DatabaseJournal()));
    const std::string settingsJournal = test::ReadTextFile(SettingsJournal());
    const std::string databaseJournal = test::ReadTextFile(DatabaseJournal());
    ExpectEveryChange(false);
    EXPECT_EQ(test::ReadTextFile(SettingsJournal()), settingsJournal);
    EXPECT_EQ(test::ReadTextFile(DatabaseJournal()), databaseJournal);
    ChangeEachStore();
    EXPECT_TRUE(OfThisForm(SettingsJournal()));
    EXPECT_TRUE(OfThisForm(DatabaseJournal()));
    // A kill now: the journals of the new form hold what the old ones did,
    // and the changes after them.
    env_->Kill();
    ExpectEveryChange(true);
}

}  // namespace
}  // namespace cv::upgrade_base_test
