// What a start does with a settings file it cannot read whole, with damaged
// side files, and with a disk that takes no more writes.

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "common/model/users.h"
#include "platform/safe_write.h"
#include "server/store/cert_storage.h"
#include "server/store/commit/settings_file.h"
#include "server/store/commit/store_journal.h"
#include "server/store/shared_links.h"
#include "store_fixture.h"

namespace cv::damaged_settings_test {
namespace {

namespace fs = std::filesystem;

constexpr int kAccounts = 10;
constexpr std::string_view kBackupName = "20261201_0300_zidoz_srv.zip";

std::set<std::string> FileNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class DamagedSettings : public ::testing::Test {
  protected:
    DamagedSettings() {
        env_.Settings().BackupsFolder = env_.Base() / "Backups";
        fs::create_directories(env_.Settings().BackupsFolder);
        test::WriteTextFile(env_.Settings().BackupsFolder / kBackupName, "a backup");
        TServerData& data = env_.Start();
        {
            const auto storage = data.Storage();
            for (int i = 0; i < kAccounts; ++i) {
                storage->Users().Add().SetName("user" + std::to_string(i));
            }
        }
        data.SetModified();
        env_.Stop();
        good_ = test::ReadTextFile(SettingsFile());
    }

    fs::path SettingsFile() const { return env_.Base() / "Data" / "crv_srv.cfg"; }
    fs::path DigestFile() const { return DigestFileOf(SettingsFile()); }

    // Every account of the saved storage, and the built-in administrator.
    void ExpectNothingLost(TServerData& data) {
        const auto storage = data.Storage();
        for (int i = 0; i < kAccounts; ++i) {
            EXPECT_NE(storage->Users().FindByName("user" + std::to_string(i)), nullptr) << i;
        }
        EXPECT_NE(storage->Users().FindByName("admin"), nullptr);
    }

    test::StoreEnv env_;
    std::string good_;
};

std::string Flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return bytes;
}

// Each damaged file: the start is refused with a message naming the file, the
// kept copy and the newest backup, and nothing on disk changes but the copy;
// or, where the damage cannot be seen, nothing is lost.
TEST_F(DamagedSettings, AStartNeverServesOrWritesOverAFileItCannotReadWhole) {
    struct Case {
        const char* name;
        // The settings file's new content; empty optional: the file removed.
        std::optional<std::string> content;
        bool keepDigest;
        const char* reason;  // part of the message
    };
    const std::size_t n = good_.size();
    const Case cases[] = {
        {"empty", std::string(), true, "does not match the digest"},
        {"half", good_.substr(0, n / 2), true, "does not match the digest"},
        {"garbage", std::string(n, '\x5a'), true, "does not match the digest"},
        {"flip in the header", Flipped(good_, 20), true, "does not match the digest"},
        {"flip in the middle", Flipped(good_, n / 2), true, "does not match the digest"},
        {"flip near the end", Flipped(good_, n - 3), true, "does not match the digest"},
        {"missing beside its digest", std::nullopt, true, "the file is missing"},
        {"garbage without a digest", std::string(n, '\x5a'), false, ""},
        {"half without a digest", good_.substr(0, n / 2), false, ""},
        {"a damaged digest file", good_, true, "digest file crv_srv.cfg.sha256 is damaged"},
    };
    const std::string digests = test::ReadTextFile(DigestFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(SettingsFile());
        if (c.content) {
            test::WriteTextFile(SettingsFile(), *c.content);
        }
        fs::remove(DigestFile());
        const std::string digestFile = c.content == good_ ? std::string("not a digest\n") : digests;
        if (c.keepDigest) {
            test::WriteTextFile(DigestFile(), digestFile);
        }
        for (const auto& entry : fs::directory_iterator(env_.Base() / "Data")) {
            if (entry.path().string().find(".unreadable") != std::string::npos) {
                fs::remove(entry.path());
            }
        }
        const std::set<std::string> before = FileNames(env_.Base() / "Data");

        try {
            env_.Start();
            ADD_FAILURE() << "the start was not refused";
            continue;
        } catch (const ESettingsUnusable& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(SettingsFile().string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_NE(message.find(kBackupName), std::string::npos) << message;
            if (c.content) {
                EXPECT_NE(message.find("crv_srv.cfg.unreadable"), std::string::npos) << message;
            }
        }
        env_.Data().SaveAtStop();

        // Only the kept copy is new; the file and its digest are as they were.
        std::set<std::string> after = FileNames(env_.Base() / "Data");
        if (c.content) {
            EXPECT_EQ(after.erase("crv_srv.cfg.unreadable"), 1u);
            EXPECT_EQ(test::ReadTextFile(env_.Base() / "Data" / "crv_srv.cfg.unreadable"),
                      *c.content);
            EXPECT_EQ(test::ReadTextFile(SettingsFile()), *c.content);
        } else {
            EXPECT_FALSE(fs::exists(SettingsFile()));
        }
        EXPECT_EQ(after, before);
        if (c.keepDigest) {
            EXPECT_EQ(test::ReadTextFile(DigestFile()), digestFile);
        }
    }
}

// Without a digest file (the first start after an upgrade, or a file
// restored from a backup) the parser alone judges: a flip it cannot see
// loses nothing, one it sees refuses the start; a good file gets its digest.
TEST_F(DamagedSettings, AFileWithoutDigestIsTakenWhenItParsesAndGetsItsDigest) {
    const std::size_t n = good_.size();
    for (const std::size_t at : {std::size_t{60}, n / 3, n - 20}) {
        SCOPED_TRACE(at);
        fs::remove(DigestFile());
        const std::string damaged = Flipped(good_, at);
        test::WriteTextFile(SettingsFile(), damaged);
        try {
            ExpectNothingLost(env_.Start());
        } catch (const ESettingsUnusable&) {
            EXPECT_EQ(test::ReadTextFile(SettingsFile()), damaged);
        }
    }

    fs::remove(DigestFile());
    test::WriteTextFile(SettingsFile(), good_);
    ExpectNothingLost(env_.Start());
    EXPECT_NE(test::ReadTextFile(DigestFile())
                  .find(Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(good_.data()),
                                            good_.size()))),
              std::string::npos);
    EXPECT_TRUE(env_.Logged("had no digest"));
    env_.Stop();
    ExpectNothingLost(env_.Start());
}

// A text that XML 1.0 forbids never reaches a list the server sends.
TEST_F(DamagedSettings, AValueThatXmlForbidsIsRefusedWhenRead) {
    {
        TServerData& data = env_.Start();
        data.Storage()->Users().FindByName("user3")->SetName(std::string("user\x01three"));
        data.SetModified();
        env_.Stop();
    }
    try {
        env_.Start();
        ADD_FAILURE() << "the start was not refused";
    } catch (const ESettingsUnusable& e) {
        EXPECT_NE(std::string(e.what()).find("XML 1.0"), std::string::npos) << e.what();
    }
}

// A kill between the digest and the file it describes (the file and its
// journal as they were before the save): both the old and the new file are
// taken.
TEST_F(DamagedSettings, TheDigestListHoldsTheFileBeforeTheSaveUnderWay) {
    const std::string older = good_;
    const fs::path journal = StoreJournal::PathFor(SettingsFile());
    TServerData& data = env_.Start();
    const std::string olderJournal = test::ReadTextFile(journal);
    data.Storage()->Users().Add().SetName("late");
    data.SetModified();
    env_.Stop();
    const std::string newer = test::ReadTextFile(SettingsFile());
    ASSERT_NE(newer, older);
    test::WriteTextFile(SettingsFile(), older);
    test::WriteTextFile(journal, olderJournal);
    ExpectNothingLost(env_.Start());
    const std::string journalBefore = test::ReadTextFile(journal);
    env_.Data().SetModified();
    env_.Stop();
    test::WriteTextFile(SettingsFile(), older);  // still listed as the file before
    test::WriteTextFile(journal, journalBefore);
    ExpectNothingLost(env_.Start());
}

// Each side file: an event naming it, the damaged copy kept, the server up.
TEST_F(DamagedSettings, ADamagedSideFileIsReportedByNameAndKept) {
    for (const char* name :
         {"certs.cfg", "shared_links.cfg", "sync_srv.cfg", "default.localpolicy"}) {
        test::WriteTextFile(env_.Base() / "Data" / name, std::string("damaged ") + name);
    }
    TServerData& data = env_.Start();
    ExpectNothingLost(data);
    for (const char* name :
         {"certs.cfg", "shared_links.cfg", "sync_srv.cfg", "default.localpolicy"}) {
        SCOPED_TRACE(name);
        const fs::path file = env_.Base() / "Data" / name;
        EXPECT_TRUE(env_.Logged("The data file " + file.string() + " cannot be read"));
        EXPECT_EQ(test::ReadTextFile(file.string() + ".unreadable"),
                  std::string("damaged ") + name);
    }
    EXPECT_FALSE(env_.Logged("Load server configuration"));
    env_.Stop();
    // The save replaced the shared links; the damaged ones stay aside.
    EXPECT_NE(test::ReadTextFile(env_.Base() / "Data" / "shared_links.cfg"),
              "damaged shared_links.cfg");
    EXPECT_EQ(test::ReadTextFile(env_.Base() / "Data" / "shared_links.cfg.unreadable"),
              "damaged shared_links.cfg");
}

// A second, different damage is kept beside the first, never over it.
TEST(KeptCopies, AnEarlierCopyIsNeverOverwritten) {
    test::TempFolder folder;
    const fs::path file = folder.Path() / "crv_srv.cfg";
    test::WriteTextFile(file, "first");
    EXPECT_EQ(KeepDamagedCopy(file).filename(), "crv_srv.cfg.unreadable");
    EXPECT_EQ(KeepDamagedCopy(file).filename(), "crv_srv.cfg.unreadable");
    test::WriteTextFile(file, "second");
    EXPECT_EQ(KeepDamagedCopy(file).filename(), "crv_srv.cfg.1.unreadable");
    EXPECT_EQ(test::ReadTextFile(folder.Path() / "crv_srv.cfg.unreadable"), "first");
    EXPECT_EQ(test::ReadTextFile(folder.Path() / "crv_srv.cfg.1.unreadable"), "second");
}

// ---- A disk that takes no more writes, injected at the file-write layer.

int DiskFull(const fs::path&) noexcept {
    return ENOSPC;
}

class FullDisk : public ::testing::Test {
  protected:
    ~FullDisk() override { SetSafeWriteFault(nullptr); }
    test::RecordingDataEvents events_;  // outlives the data layer
    test::StoreEnv env_;
};

TEST_F(FullDisk, AChangeThatCannotBeWrittenIsRefusedWithTheCauseAndTheServerServesOn) {
    TServerData& data = env_.Start(events_);
    SetSafeWriteFault(DiskFull);

    // A change saved before its answer: refused with the disk's text.
    {
        const auto storage = data.Storage();
        const std::unique_lock lock(*storage);
        storage->Users().Add().SetName("kept");
        data.SetModified();
        try {
            data.SaveSettingsLocked();
            ADD_FAILURE() << "a save on a full disk succeeded";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "There is not enough space on the disk.");
        }
    }
    EXPECT_TRUE(data.RefusesChanges());
    EXPECT_EQ(data.RefusalCause(), "There is not enough space on the disk.");

    // The auto-save neither stops the service nor says it twice; reads go on.
    for (int i = 0; i < 3; ++i) {
        data.AutoSave();
    }
    EXPECT_TRUE(events_.stops.empty());
    EXPECT_EQ(env_.CountLogged("The server cannot save its data:"), 1u);
    EXPECT_TRUE(env_.Logged("There is not enough space on the disk."));
    EXPECT_NE(data.Storage()->Users().FindByName("kept"), nullptr);

    // Space again: the next save writes what was kept in memory.
    SetSafeWriteFault(nullptr);
    data.AutoSave();
    EXPECT_FALSE(data.RefusesChanges());
    env_.Stop();
    EXPECT_NE(env_.Start(events_).Storage()->Users().FindByName("kept"), nullptr);
}

}  // namespace
}  // namespace cv::damaged_settings_test
