/*
 * Checks a list of files and folders to be synchronised, each entry holding a name, a type, an
 * action and a time. The first tests work in memory: entries are added, marked and looked up by
 * name, then written and read back as a binary stream and as JSON. The tests built on the
 * SyncLocal fixture lay out a program folder and a storage folder and merge what is on the disk
 * into the list. Names use backslashes inside the list and become paths with forward slashes only
 * through SyncNameToPath. The list's Modified flag runs through several tests: changes set it, and
 * of the two ways of saving, only the one to a file clears it.
 */
#include "common/model/sync_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/passfile/object_stream.h"
#include "common/passfile/utils.h"
#include "platform/safe_write.h"
#include "platform/text.h"
#include "support/temp_folder.h"

namespace cv::sync_files_test {
namespace {

using test::TempFolder;
using test::WriteTextFile;

// Reduces a list to its pairs of name and type, so that comparisons leave out order, times and
// actions. A set also swallows duplicates, which is why tests that care about them compare Count()
// as well.
std::set<std::pair<std::string, int>> Listed(const TSyncFileContainer& list) {
    std::set<std::pair<std::string, int>> out;
    for (const TSyncFileObject& item : list.SyncFileObjects()) {
        out.emplace(item.FName, item.FType);
    }
    return out;
}

TEST(SyncFiles, UpdateAndDeleteMarkItemsUnderOneName) {
    TSyncFileContainer list;
    list.UpdateLocal("a.dbp\\x.crvf", sftDatabaseFile);
    // The second update must find the entry made by the first, so the list holds one entry and not
    // two.
    list.UpdateLocal("a.dbp\\x.crvf", sftDatabaseFile);
    ASSERT_EQ(list.SyncFileObjects().Count(), 1u);
    EXPECT_TRUE(list.Modified());
    // The look-up ignores case. The pointer is read again after each later call, which works here
    // because those calls mark the entry in place and add none.
    TSyncFileObject* item = list.SyncFileObjects().Find("A.DBP\\X.CRVF");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->FAction, saChanged);
    // Times count days from the end of 1899, so 40000 lies in 2009 and a stamp taken from a clock
    // set to the present is above it.
    EXPECT_GT(item->FModified, 40000.0);

    // An old time set by hand lets the check below show that DeleteLocal stamps the entry anew;
    // without it the time left by UpdateLocal would pass too.
    item->FModified = 1;
    // Deleting does not take the entry out: it stays, with the action saDeleted and a new time.
    list.DeleteLocal("a.dbp\\X.crvf");
    EXPECT_EQ(item->FAction, saDeleted);
    EXPECT_GT(item->FModified, 1.0);

    list.UpdateLocal("a.dbp\\x.crvf", sftDatabaseFolder);  // keeps its type
    EXPECT_EQ(item->FAction, saChanged);
    EXPECT_EQ(item->FType, sftDatabaseFile);

    // A list sent to the principal is not yet on the disk.
    MemoryStream sink;
    list.SaveToStream(sink);
    EXPECT_TRUE(list.Modified());
    const test::TempFolder folder;
    list.SaveToFile(folder / "sync_srv.cfg");
    EXPECT_FALSE(list.Modified());
    // A name that is not listed must neither add a deletion entry nor set the flag that the save
    // has just cleared.
    list.DeleteLocal("unknown.dbp");
    EXPECT_FALSE(list.Modified());
    EXPECT_EQ(list.SyncFileObjects().Count(), 1u);
}

// The look-up takes a short cut for ASCII names; it must find exactly what
// the full comparison without regard to case (any script) finds.
TEST(SyncFiles, FindMatchesNamesAsTheFullComparisonDoes) {
    // The names probe the edges of the comparison: one name that is the start of another, letters
    // outside ASCII, a sharp s that is also asked for as "ss", and the byte 0xFF, which does not
    // occur in valid UTF-8.
    const std::vector<std::string> listed = {"a.dbp\\x.crvf", "a.dbp\\x.crv",
                                             "B.dbp",         "Äpfel.dbp\\Ölfass.crvf",
                                             "c.dbp\\ß.bin",  "d.dbp\\\xff.bin"};
    const std::vector<std::string> asked = {"A.DBP\\X.CRVF",
                                            "a.dbp\\x.crvf2",
                                            "a.dbp\\x",
                                            "b.DBP",
                                            "äPFEL.dbp\\ölFASS.crvf",
                                            "Äpfel.dbp\\Ölfass.crv",
                                            "C.dbp\\ß.BIN",
                                            "c.dbp\\ss.bin",
                                            "d.dbp\\\xff.BIN",
                                            "e.dbp",
                                            ""};
    TSyncFileContainer list;
    for (const std::string& name : listed) {
        list.UpdateLocal(name, sftDatabaseFile);
    }
    for (const std::string& name : asked) {
        const TSyncFileObject* found = list.SyncFileObjects().Find(name);
        // A plain search with AnsiSameText gives the expected answer, either the first listed name
        // that matches or none. Find must return the entry under its listed spelling, not the
        // spelling asked for.
        const auto expected = std::find_if(listed.begin(), listed.end(), [&](const std::string& l) {
            return AnsiSameText(l, name);
        });
        if (expected == listed.end()) {
            EXPECT_EQ(found, nullptr) << name;
        } else {
            ASSERT_NE(found, nullptr) << name;
            EXPECT_EQ(found->FName, *expected) << name;
        }
    }
    // The loop would also pass if both comparisons failed on umlauts in the same way, so this line
    // demands a match outright.
    EXPECT_NE(list.SyncFileObjects().Find("ÄPFEL.DBP\\ÖLFASS.CRVF"), nullptr);
}

TEST(SyncFiles, StreamFormAndRoundTrip) {
    TSyncFileContainer list;
    // The entry is filled by hand instead of through UpdateLocal, which would stamp the current
    // time and make the bytes differ from run to run. A time of 0 does not appear in the expected
    // bytes at all.
    TSyncFileObject& item = list.SyncFileObjects().Add();
    item.FName = "x.dbp";
    item.FModified = 0;
    item.FAction = saChanged;
    item.FType = sftDatabaseFolder;
    MemoryStream stream;
    list.SaveToStream(stream);

    // Names and strings carry a length byte in front: 0x12 is 18, the length of
    // TSyncFileContainer, and 0x0F is 15, that of SyncFileObjects. A changed property name
    // therefore needs a changed length here too.
    std::string want = "TPF0\x12TSyncFileContainer";
    // Zero bytes are appended as single characters, because a literal appended as a C string would
    // end at its first zero.
    want += '\0';
    want += "\x0FSyncFileObjects\x0E\x01";
    want += "\x04name\x06\x05x.dbp";
    // The literal is split after \x06 because a hex escape takes in every hex digit that follows:
    // in "\x06Action" the A would become part of the number.
    want +=
        "\x06"
        "Action\x02";
    want += '\0';
    want += "\x05Type_\x02\x01";
    want += std::string(4, '\0');  // end of item, of collection, of properties, of objects
    EXPECT_EQ(stream.Text(), want);

    TSyncFileContainer back;
    // The stale entry must be gone after loading, which shows that a load replaces the list and
    // does not merge into it.
    back.UpdateLocal("stale.dbp", sftDatabaseFolder);
    // Writing leaves the position at the end of the stream, so it has to go back to the start
    // before reading.
    stream.SetPosition(0);
    back.LoadFromStream(stream);
    EXPECT_EQ(Listed(back), (std::set<std::pair<std::string, int>>{{"x.dbp", 1}}));
}

TEST(SyncFiles, StreamsWithNamesOutsideTheirFoldersAreRefused) {
    // The names try to leave their place in different ways: with "..", with a forward slash, with
    // a missing or extra folder level, with an empty last part, with a folder name that does not
    // end in .dbp, or with a line break.
    const struct {
        const char* name;
        std::uint8_t type;
    } bad[] = {
        {"..\\etc\\passwd", sftConfigFile}, {"Data\\..", sftConfigFile},
        {"Data\\a/b", sftConfigFile},       {"crv_srv.cfg", sftConfigFile},
        {"..", sftDatabaseFolder},          {"a.txt", sftDatabaseFolder},
        {"/abs.dbp", sftDatabaseFolder},    {"a.dbp\\..\\x", sftDatabaseFile},
        {"a.dbp\\sub\\x", sftDatabaseFile}, {"a.dbp\\", sftDatabaseFile},
        {"a\\x", sftDatabaseFile},          {"a.dbp\\x\ny", sftDatabaseFile},
    };
    for (const auto& c : bad) {
        TSyncFileContainer peer;
        // The bad name is put into the sender's list directly and written without complaint, so
        // the refusal has to come from the reading side.
        TSyncFileObject& item = peer.SyncFileObjects().Add();
        item.FName = c.name;
        item.FType = c.type;
        MemoryStream stream;
        peer.SaveToStream(stream);
        stream.SetPosition(0);
        TSyncFileContainer list;
        // This entry must outlive the failed load: a refused stream leaves the list as it was.
        list.UpdateLocal("kept.dbp", sftDatabaseFolder);
        EXPECT_THROW(list.LoadFromStream(stream), EInvalidFileFormat) << c.name;
        EXPECT_EQ(Listed(list), (std::set<std::pair<std::string, int>>{{"kept.dbp", 1}}));
        // The conversion to a path refuses the same names by itself and does not rely on the
        // stream reader having done so.
        EXPECT_THROW(SyncNameToPath(c.name, c.type, "/p", "/s"), EInvalidFileFormat) << c.name;
    }
    // Configuration files go below the first folder and database files below the second. DATA in
    // any case becomes Data on the disk, whereas a.DBP in the next check keeps its own spelling.
    EXPECT_EQ(SyncNameToPath("DATA\\crv_srv.cfg", sftConfigFile, "/p", "/s"),
              "/p/Data/crv_srv.cfg");
    EXPECT_EQ(SyncNameToPath("a.DBP\\_database.crvf", sftDatabaseFile, "/p", "/s"),
              "/s/a.DBP/_database.crvf");
}

TEST(SyncFiles, JsonForm) {
    TSyncFileObject item;
    item.FName = "Data\\crv_srv.cfg";
    // Half a day is exact in binary, so the value can be compared for equality after its way
    // through text.
    item.FModified = 45678.5;
    const std::string json = item.GetAsJSON();
    // Numbers are written as strings, with a comma as the decimal mark, and an action or type of
    // zero is written too.
    EXPECT_EQ(json, R"({"name":"Data\\crv_srv.cfg","modified":"45678,5","action":"0","type":"0"})");

    TSyncFileObject back;
    back.SetAsJSON(json);
    EXPECT_EQ(back.FName, item.FName);
    EXPECT_EQ(back.FModified, 45678.5);
    EXPECT_EQ(back.FAction, saChanged);
    EXPECT_EQ(back.FType, sftConfigFile);

    // 257 is 0x101, so the low byte is 1. Keys that are absent leave their fields alone, as the
    // unchanged name shows further down.
    back.SetAsJSON(R"({"action":"257"})");  // the low 8 bits
    EXPECT_EQ(back.FAction, 1);
    // Valid JSON that is not an object, and text that is not JSON, are both ignored without an
    // exception.
    back.SetAsJSON("[1,2]");
    back.SetAsJSON("not json");
    EXPECT_EQ(back.FName, item.FName);

    // Here the name is good and only the time is bad, yet the name must not change either: the
    // fields are taken over only when all of them could be read.
    EXPECT_THROW(back.SetAsJSON(R"({"name":"a.dbp","modified":"x"})"), EConvertError);
    EXPECT_THROW(back.SetAsJSON(R"({"type":"two"})"), EConvertError);
    EXPECT_THROW(back.SetAsJSON(R"({"name":"a.dbp\\..\\..\\x","type":"2"})"), EInvalidFileFormat);
    EXPECT_EQ(back.FName, item.FName);
    EXPECT_EQ(back.FType, sftConfigFile);
}

// Lays out the two folders anew for each test. Five objects belong in the list: two files under
// Data, the folder a.dbp and the two files directly in it. The subfolder, the folder whose name
// starts with a dot and notes.txt must be left out.
class SyncLocal : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteTextFile(program / "Data/crv_srv.cfg", "cfg");
        WriteTextFile(program / "Data/default.localpolicy", "policy");
        WriteTextFile(storage / "a.dbp/_database.crvf", "db");
        WriteTextFile(storage / "a.dbp/.hidden", "counts");
        std::filesystem::create_directories(storage / "a.dbp/sub");
        WriteTextFile(storage / ".old.dbp/_database.crvf", "hidden folder");
        WriteTextFile(storage / "notes.txt", "other");
    }
    TempFolder program;
    TempFolder storage;
};

TEST_F(SyncLocal, MergesTheDiskIntoTheList) {
    TSyncFileContainer list(program.Path());
    list.SynchronizeLocal(storage.Path());
    // The numbers are the types: 0 for a configuration file, 1 for a database folder, 2 for a file
    // in such a folder.
    const std::set<std::pair<std::string, int>> want = {
        {"Data\\crv_srv.cfg", 0},
        {"Data\\default.localpolicy", 0},
        {"a.dbp", 1},
        {"a.dbp\\_database.crvf", 2},
        {"a.dbp\\.hidden", 2},
    };
    EXPECT_EQ(Listed(list), want);
    // Repeated entries would vanish in the set, so the count is compared as well.
    EXPECT_EQ(list.SyncFileObjects().Count(), want.size());
    EXPECT_EQ(list.WorkingDir(), storage.Path());
    EXPECT_TRUE(list.Modified());
    for (const TSyncFileObject& item : list.SyncFileObjects()) {
        EXPECT_GT(item.FModified, 40000.0) << item.FName;
        EXPECT_EQ(item.FAction, saChanged);
    }

    // A second run adds nothing and keeps the times.
    const TDateTime stamp = list.SyncFileObjects()[0].FModified;
    // No clock gives 5 today, so finding it again after the second run proves that an unchanged
    // object was not stamped anew.
    list.SyncFileObjects()[0].FModified = 5;
    list.SynchronizeLocal(storage.Path());
    EXPECT_EQ(list.SyncFileObjects().Count(), want.size());
    EXPECT_EQ(list.SyncFileObjects()[0].FModified, 5);
    EXPECT_NE(stamp, 5);
}

TEST_F(SyncLocal, EachDataFileOnItsOwnAndGoneObjectsRemoved) {
    TSyncFileContainer list(program.Path());
    list.UpdateLocal("Data\\crv_srv.cfg", sftConfigFile);  // the policy entry was lost
    list.UpdateLocal("gone.dbp", sftDatabaseFolder);
    list.DeleteLocal("gone.dbp");
    // This entry is not marked as deleted, but there is no such file on the disk, so the merge
    // must drop it as well.
    list.UpdateLocal("a.dbp\\gone.crvf", sftDatabaseFile);
    list.UpdateLocal("future", 7);  // a type this version does not know stays
    WriteTextFile(storage / "b.dbp", "a plain file named like a folder");
    list.SynchronizeLocal(storage.Path());
    const auto listed = Listed(list);
    EXPECT_TRUE(listed.count({"Data\\default.localpolicy", 0}));
    EXPECT_TRUE(listed.count({"future", 7}));
    EXPECT_FALSE(listed.count({"gone.dbp", 1}));
    EXPECT_FALSE(listed.count({"a.dbp\\gone.crvf", 2}));
    EXPECT_FALSE(listed.count({"b.dbp", 1}));
    // The five objects of the fixture and the entry of unknown type.
    EXPECT_EQ(list.SyncFileObjects().Count(), 6u);

    // A list that has the policy but lost the settings file gets no second policy.
    TSyncFileContainer other(program.Path());
    other.UpdateLocal("DATA\\default.localpolicy", sftConfigFile);
    other.SynchronizeLocal(storage.Path());
    // Counts without regard to case, since the entry was added as DATA and a second one spelled
    // Data would look like a different name in Listed.
    EXPECT_EQ(std::count_if(other.SyncFileObjects().begin(), other.SyncFileObjects().end(),
                            [](const TSyncFileObject& i) {
                                return SameText(i.FName, "Data\\default.localpolicy");
                            }),
              1);
    EXPECT_TRUE(other.SyncFileObjects().Find("Data\\crv_srv.cfg") != nullptr);
}

TEST_F(SyncLocal, FileRoundTripLeavesNoTemporaryFile) {
    TSyncFileContainer list(program.Path());
    list.SynchronizeLocal(storage.Path());
    const std::filesystem::path file = program / "Data/sync_srv.cfg";
    list.SaveToFile(file);
    EXPECT_FALSE(list.Modified());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits; what remains must let the owner read and write and nobody
    // else do anything.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(program / "Data")) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"crv_srv.cfg", "default.localpolicy", "sync_srv.cfg"}));

    TSyncFileContainer back(program.Path());
    back.LoadFromFile(file);
    EXPECT_EQ(Listed(back), Listed(list));
    // Loading a file that does not exist neither throws nor empties the list.
    back.LoadFromFile(program / "Data/missing.cfg");
    EXPECT_EQ(Listed(back), Listed(list));
}

// A list written before a kill: the next start finds what it missed. A
// principal takes it as changed now (a deletion too), a mirror as a version it
// cannot vouch for; temporary files of a cut-off save are never listed.
TEST_F(SyncLocal, AStartAfterAKillFindsWhatTheListMissed) {
    const std::filesystem::path listFile = program / "Data/sync_srv.cfg";
    {
        TSyncFileContainer before(program.Path());
        before.SynchronizeLocal(storage.Path(), TSyncMerge::Principal);
        for (TSyncFileObject& item : before.SyncFileObjects()) {
            // With every stored time at 100, a later time tells what the merge did: 100 means
            // kept, 0 means set to zero, and above 40000 means stamped now.
            item.FModified = 100;
        }
        before.SaveToFile(listFile);
    }
    // Rewritten by a safe write with the same size, deleted, made, cut off.
    const std::filesystem::path database = storage / "a.dbp/_database.crvf";
    // The same bytes are written back, so neither the size nor the content can show that the file
    // was replaced.
    std::ifstream in(database, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    SafeWriteFile(database,
                  std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    std::filesystem::remove(storage / "a.dbp/.hidden");
    WriteTextFile(storage / "a.dbp/new.bin", "new");
    WriteTextFile(storage / "a.dbp/._database.crvf.tmp-0123456789ab", "cut off");

    struct Want {
        std::uint8_t action;
        TDateTime modified;  // -1: now
    };
    // An empty optional means that the entry must not be listed. For Standalone, an empty "made"
    // means only that the new file is not checked.
    struct Case {
        TSyncMerge merge;
        std::optional<Want> database, deleted, made;
    };
    const Case cases[] = {
        {TSyncMerge::Principal, Want{saChanged, -1}, Want{saDeleted, -1}, Want{saChanged, -1}},
        {TSyncMerge::Mirror, Want{saChanged, 0}, std::nullopt, Want{saChanged, 0}},
        {TSyncMerge::Standalone, Want{saChanged, 100}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.merge));
        TSyncFileContainer list(program.Path());
        list.LoadFromFile(listFile);
        list.SynchronizeLocal(storage.Path(), c.merge);
        auto& items = list.SyncFileObjects();
        const auto check = [&](std::string_view name, const std::optional<Want>& want) {
            SCOPED_TRACE(std::string(name));
            const TSyncFileObject* item = items.Find(name);
            // An ASSERT inside a lambda leaves only the lambda, so the checks that follow still
            // run for the other names.
            ASSERT_EQ(item != nullptr, want.has_value());
            if (want) {
                EXPECT_EQ(item->FAction, want->action);
                if (want->modified < 0) {
                    EXPECT_GT(item->FModified, 40000.0);
                } else {
                    EXPECT_EQ(item->FModified, want->modified);
                }
            }
        };
        check("a.dbp\\_database.crvf", c.database);
        check("a.dbp\\.hidden", c.deleted);
        if (c.merge != TSyncMerge::Standalone) {
            check("a.dbp\\new.bin", c.made);
        }
        // What did not change keeps its time.
        check("Data\\crv_srv.cfg", Want{saChanged, 100});
        EXPECT_EQ(items.Find("a.dbp\\._database.crvf.tmp-0123456789ab"), nullptr);
    }
}

}  // namespace
}  // namespace cv::sync_files_test
