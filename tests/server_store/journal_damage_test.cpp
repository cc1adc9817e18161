// Every way a store's journal can fail to continue its file, for the
// settings and for a database: the store is never served from it, nothing is
// written over the file or the journal, and the journal is kept aside with
// words that say what happened. A torn tail, the one thing a kill leaves, is
// dropped and said in the event log.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/model/users.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "server/store/commit/database_storage.h"
#include "server/store/commit/settings_file.h"
#include "server/store/commit/store_journal.h"
#include "server/store/store_paths.h"
#include "store_fixture.h"

namespace cv::journal_damage_test {
namespace {

namespace fs = std::filesystem;
namespace format = journal_format;

constexpr const char* kName = "Team.crvx";
constexpr const char* kOther = "Other.crvx";

enum class Store { Settings, Database };

std::string Digest(const std::string& bytes) {
    return Sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A journal's written part as its head and its frames.
struct Split {
    std::string head;
    std::vector<std::string> frames;
    std::string Joined() const {
        std::string bytes = head;
        for (const std::string& frame : frames) {
            bytes += frame;
        }
        return bytes;
    }
};

Split SplitJournal(const std::string& bytes) {
    Split split{bytes.substr(0, format::kHeadSize), {}};
    for (std::size_t at = format::kHeadSize; at + format::kFrameHead <= bytes.size();) {
        std::uint32_t length = 0;
        for (int i = 3; i >= 0; --i) {
            length = (length << 8) | static_cast<std::uint8_t>(bytes[at + 8 + i]);
        }
        const std::size_t size = format::kFrameHead + length + format::kFrameTail;
        split.frames.push_back(bytes.substr(at, size));
        at += size;
    }
    return split;
}

class JournalDamage : public ::testing::TestWithParam<Store> {
  protected:
    // Accounts and the databases Team and Other, each file written whole
    // once more after a copy of it was kept (the older file), then three
    // answered changes in each journal; the base folder is then kept as it
    // was left by a kill.
    void SetUp() override {
        TServerData& data = env_.Start(events_);
        {
            const auto storage = data.Storage();
            const std::unique_lock lock(*storage);
            for (const char* name : {"anna", "ben"}) {
                storage->Users().Add().SetName(name);
            }
        }
        for (const char* name : {kName, kOther}) {
            const auto fileObj = test::AddFileObject(*data.Storage(), name, name == kName ? 7 : 9);
            TPassFile db;
            db.Passwords().Add().ID = "first";
            fs::create_directories(DatabaseFolder(env_.StorageDir(), name));
            SavePassFileToFile(FileOf(name), fileObj->Key(), db);
        }
        data.SetModified();
        data.SaveInfo();
        olderSettings_ = test::ReadTextFile(SettingsFile());
        olderDatabase_ = test::ReadTextFile(FileOf(kName));
        for (const char* name : {kName, kOther}) {
            data.Databases().OpenFileObject(*Database(name));
            AddEntry(name, "added before the fold");
        }
        data.Databases().SaveFileObjects();
        SetFullName("anna", "Anna B");
        data.SetModified();
        data.SaveInfo();
        for (const char* name : {"Anna 1", "Anna 2", "Anna 3"}) {
            SetFullName("anna", name);
        }
        for (const char* name : {kName, kOther}) {
            for (const char* entry : {"second", "third", "fourth"}) {
                AddEntry(name, entry);
            }
        }
        env_.Kill();
        fs::copy(Data(), pristine_.Path(), fs::copy_options::recursive);
    }

    fs::path Data() const { return env_.Base() / "Data"; }
    fs::path SettingsFile() const { return Data() / "crv_srv.cfg"; }
    fs::path FileOf(const char* name) const {
        return DatabaseFolder(env_.StorageDir(), name) / kDatabaseFileName;
    }
    std::shared_ptr<TCRVFileObject> Database(const char* name) {
        return env_.Data().Storage()->FileObjects().FindByName(name);
    }
    // The file and the journal of the store under test.
    fs::path File() const { return GetParam() == Store::Settings ? SettingsFile() : FileOf(kName); }
    fs::path Journal() const { return StoreJournal::PathFor(File()); }

    void SetFullName(const std::string& name, const std::string& fullName) {
        bool journalled = false;
        ASSERT_TRUE(test::ChangeFullName(env_.Data(), name, fullName, &journalled));
        ASSERT_TRUE(journalled);
    }

    void AddEntry(const char* database, const std::string& name) {
        test::AddEntryDurably(env_.Data(), *Database(database), name);
    }

    // The base folder as the kill left it.
    void Restore() {
        fs::remove_all(Data());
        fs::copy(pristine_.Path(), Data(), fs::copy_options::recursive);
    }

    // Starts on the base folder; the reason the store was refused with, or
    // none when it was served.
    std::optional<std::string> Refusal() {
        if (GetParam() == Store::Settings) {
            try {
                env_.Start(events_);
                return std::nullopt;
            } catch (const ESettingsUnusable& e) {
                return e.what();
            }
        }
        TServerData& data = env_.Start(events_);
        try {
            data.Databases().OpenFileObject(*Database(kName));
            return std::nullopt;
        } catch (const EJournalDamaged&) {
        }
        EXPECT_EQ(Database(kName)->FileData(), nullptr);
        const std::string audit = env_.AuditText();
        EXPECT_NE(audit.find(" 203 "), std::string::npos);
        return audit;
    }

    test::RecordingDataEvents events_;
    test::StoreEnv env_;
    test::TempFolder pristine_;
    std::string olderSettings_;
    std::string olderDatabase_;
};

INSTANTIATE_TEST_SUITE_P(SettingsAndDatabase, JournalDamage,
                         ::testing::Values(Store::Settings, Store::Database),
                         [](const auto& param) {
                             return param.param == Store::Settings ? "Settings" : "Database";
                         });

TEST_P(JournalDamage, AJournalThatDoesNotContinueItsFileIsRefusedAndKeptAside) {
    const bool settings = GetParam() == Store::Settings;
    // The journal of the other store, and one of the same kind but of
    // another file: another database's, or another server's settings.
    const std::string otherStore =
        test::ReadTextFile(StoreJournal::PathFor(settings ? FileOf(kName) : SettingsFile()));
    std::string foreign;
    if (settings) {
        test::StoreEnv other;
        TServerData& data = other.Start();
        data.SetModified();
        data.SaveInfo();
        ASSERT_TRUE(test::ChangeFullName(data, "admin", "Another server's administrator"));
        foreign = test::ReadTextFile(StoreJournal::PathFor(other.Base() / "Data" / "crv_srv.cfg"));
        other.Kill();
    } else {
        foreign = test::ReadTextFile(StoreJournal::PathFor(FileOf(kOther)));
    }
    const std::string newerDigest = Digest(test::ReadTextFile(File()));

    struct Case {
        const char* name;
        std::function<void(Split&, std::string& journal, std::string& file)> damage;
        // It continues another file: named by its digest, with the ways on.
        bool otherFile = false;
        const char* digest = nullptr;
    };
    const std::vector<Case> cases = {
        {"the first record repeated after the last",
         [](Split& s, auto&, auto&) { s.frames.push_back(s.frames[0]); }},
        {"a record missing in the middle",
         [](Split& s, auto&, auto&) { s.frames.erase(s.frames.begin() + 1); }},
        {"two records swapped",
         [](Split& s, auto&, auto&) { std::swap(s.frames[0], s.frames[1]); }},
        {"a record of another journal of the same kind",
         [&](Split& s, auto&, auto&) {
             const Split other =
                 SplitJournal(foreign.substr(0, foreign.find_last_not_of('\0') + 1));
             ASSERT_FALSE(other.frames.empty());
             s.frames.push_back(other.frames.back());
         }},
        {"the journal of another file of the same kind",
         [&](Split&, std::string& journal, auto&) { journal = foreign; }, true},
        {"the journal of the other store",
         [&](Split&, std::string& journal, auto&) { journal = otherStore; }, true},
        {"an older file beside its newer journal",
         [&](Split&, auto&, std::string& file) {
             file = settings ? olderSettings_ : olderDatabase_;
         },
         true, newerDigest.c_str()},
        {"a bit of the last record's last byte flipped",
         [](Split& s, auto&, auto&) { s.frames.back().back() ^= 0x01; }},
        {"a byte of the last record's cipher text flipped",
         [](Split& s, auto&, auto&) { s.frames.back()[format::kFrameHead + 3] ^= 0x40; }},
        {"no bytes", [](Split&, std::string& journal, auto&) { journal.clear(); }},
        {"no head", [](Split& s, auto&, auto&) { s.head.clear(); }},
        {"a frame made after the last one",
         [](Split& s, auto&, auto&) {
             std::string frame = s.frames.back();
             frame[0] = static_cast<char>(frame[0] + 1);
             std::fill(frame.end() - format::kFrameTail, frame.end() - 1, '\x5a');
             s.frames.push_back(frame);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restore();
        Split split = SplitJournal(test::ReadWrittenPart(Journal()));
        ASSERT_EQ(split.frames.size(), 3u);
        std::string journal = "unchanged";
        std::string file = test::ReadTextFile(File());
        c.damage(split, journal, file);
        if (journal == "unchanged") {
            journal = split.Joined();
        }
        test::WriteTextFile(Journal(), journal);
        test::WriteTextFile(File(), file);
        if (settings) {
            // As the restore of an older file does.
            fs::remove(DigestFileOf(File()));
        }

        const std::optional<std::string> refusal = Refusal();
        ASSERT_TRUE(refusal.has_value()) << "served from the damaged journal";
        const std::string kept = Journal().string() + ".unreadable";
        EXPECT_NE(refusal->find(kept), std::string::npos) << *refusal;
        EXPECT_EQ(test::ReadTextFile(kept), journal);
        EXPECT_EQ(test::ReadTextFile(Journal()), journal);
        EXPECT_EQ(test::ReadTextFile(File()), file);
        if (c.otherFile) {
            EXPECT_NE(refusal->find("move " + Journal().string() + " aside"), std::string::npos)
                << *refusal;
        }
        if (c.digest != nullptr) {
            EXPECT_NE(refusal->find(c.digest), std::string::npos) << *refusal;
        }
        env_.Kill();
    }

    // The way on that gives the records up: the journal moved aside. The
    // store is served from its file, and the copy kept stays.
    fs::remove(Journal());
    ASSERT_FALSE(Refusal().has_value());
    EXPECT_TRUE(fs::exists(Journal().string() + ".unreadable"));
    if (!settings) {
        const auto fileObj = Database(kName);
        const std::lock_guard lock(*fileObj);
        EXPECT_NE(fileObj->FileData(), nullptr);
    }
}

// A kill in the middle of an append: the record is cut short, nothing but
// zeros follow it, and it was never answered.
TEST_P(JournalDamage, ATornLastRecordIsDroppedAndSaidInTheEventLog) {
    const std::string written = test::ReadWrittenPart(Journal());
    const Split split = SplitJournal(written);
    std::string torn = written.substr(0, written.size() - split.frames.back().size() / 2);
    torn.resize(torn.size() + 4096, '\0');
    test::WriteTextFile(Journal(), torn);

    ASSERT_FALSE(Refusal().has_value());
    if (GetParam() == Store::Settings) {
        EXPECT_EQ(env_.Data().Storage()->Users().FindByName("anna")->FullName(), "Anna 2");
    } else {
        const auto fileObj = Database(kName);
        const std::lock_guard lock(*fileObj);
        std::vector<std::string> names;
        for (const TInfo2Item& item : fileObj->FileData()->Passwords()) {
            names.push_back(item.ID);
        }
        EXPECT_EQ(names,
                  (std::vector<std::string>{"first", "added before the fold", "second", "third"}));
    }
    EXPECT_TRUE(env_.Logged(Journal().string() + " ended in a record cut short"));
}

}  // namespace
}  // namespace cv::journal_damage_test
