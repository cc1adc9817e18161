/*
 * Runs SynchronizeOnDisk against prepared storage folders and checks how files and folders found
 * there become database objects. Most situations sit in a table that pairs a setup with a check,
 * and one loop takes each through a fresh StoreEnv: start, setup, save the settings, scan, check,
 * then kill and restart to compare the object list. Databases are written with one named entry, so
 * a check can tell by that name whose content survived. A separate test covers a scan that has
 * nothing to take in.
 */
#include "server/store/storage_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/passfile/curfile.h"
#include "common/passfile/passfile_file.h"
#include "server/store/store_paths.h"
#include "store_fixture.h"

namespace cv::storage_scan_test {
namespace {

namespace fs = std::filesystem;

// The entry name marks the content for later checks. The key must be the one the scan will try,
// unless the case wants the reading to fail. Parent folders are made here, so a setup can write
// straight into a "X.dbp" folder that does not exist yet.
void WriteDatabase(const fs::path& file, const TKey256& key, const std::string& entry,
                   bool zip = false) {
    TPassFile db;
    db.Passwords().Add().ID = entry;
    fs::create_directories(file.parent_path());
    if (zip) {
        SavePassFileToZip(file, key, db);
    } else {
        SavePassFileToFile(file, key, db);
    }
}

std::vector<std::string> EntriesIn(const fs::path& file, const TKey256& key) {
    return test::EntryNames(*LoadPassFileFromFile(file, key));
}

TEST(StorageScan, EdgeCases) {
    // The setup runs before the scan and the check after it. Both return void, which the ASSERT
    // macros need; a failed ASSERT leaves only the check, and the loop still goes on to the
    // restart.
    struct Case {
        std::string name;
        std::function<void(TServerData&, const fs::path& dir)> setup;
        std::function<void(TServerData&, const fs::path& dir, test::StoreEnv&)> check;
    };
    const Case cases[] = {
        {"a plain single file becomes a database of the same base name",
         [](TServerData& data, const fs::path& dir) {
             // No object exists for this file yet, so it is written with the storage's admin key,
             // which the scan can read it with.
             WriteDatabase(dir / "Dropped.crvf", data.Storage()->AdminKey(), "dropped");
         },
         [](TServerData& data, const fs::path& dir, test::StoreEnv&) {
             const auto fileObj = data.Storage()->FileObjects().FindByName("Dropped.crvx");
             ASSERT_NE(fileObj, nullptr);
             EXPECT_EQ(fileObj->KeyType(), 0);
             EXPECT_FALSE(fs::exists(dir / "Dropped.crvf"));
             EXPECT_EQ(EntriesIn(dir / "Dropped.dbp" / "_database.crvf", fileObj->Key()),
                       std::vector<std::string>{"dropped"});
             ASSERT_NE(fileObj->FileInfo(), nullptr);
             EXPECT_EQ(fileObj->FileInfo()->LocalFileName,
                       (dir / "Dropped.dbp" / "_database.crvf").string());
         }},
        {"a folder without its database file keeps its new object",
         [](TServerData&, const fs::path& dir) { fs::create_directories(dir / "Empty.dbp"); },
         [](TServerData& data, const fs::path&, test::StoreEnv& env) {
             // The folder alone is enough for an object. The failed opening is logged but does not
             // take the object away again.
             EXPECT_NE(data.Storage()->FileObjects().FindByName("Empty.crvx"), nullptr);
             EXPECT_TRUE(
                 env.Logged("Could not open file object \"Empty.crvx\". The system "
                            "cannot find the file specified."));
         }},
        {"a single zip beside the folder is unpacked into it and removed",
         [](TServerData& data, const fs::path& dir) {
             // The object comes first because its key is needed for both the folder's database and
             // the zip.
             const auto fileObj = test::AddFileObject(*data.Storage(), "Both.crvx");
             WriteDatabase(dir / "Both.dbp" / "_database.crvf", fileObj->Key(), "folder");
             // A file the zip does not contain shows that unpacking adds to the folder instead of
             // replacing it.
             test::WriteTextFile(dir / "Both.dbp" / "keep.txt", "kept");
             // Older than the zip's entry, so the unpacking replaces it.
             fs::last_write_time(dir / "Both.dbp" / "_database.crvf",
                                 fs::file_time_type::clock::now() - std::chrono::hours(1));
             WriteDatabase(dir / "Both.crvx", fileObj->Key(), "zip", true);
         },
         [](TServerData& data, const fs::path& dir, test::StoreEnv&) {
             const auto fileObj = data.Storage()->FileObjects().FindByName("Both.crvx");
             EXPECT_FALSE(fs::exists(dir / "Both.crvx"));
             EXPECT_EQ(EntriesIn(dir / "Both.dbp" / "_database.crvf", fileObj->Key()),
                       std::vector<std::string>{"zip"});
             EXPECT_TRUE(fs::exists(dir / "Both.dbp" / "keep.txt"));
             // Folder and zip share a base name, so they must end as one object, not two.
             EXPECT_EQ(data.Storage()->FileObjects().Count(), 1u);
         }},
        {"X.crvf and X.crvx beside each other become two databases",
         [](TServerData& data, const fs::path& dir) {
             // Both files would become "Twin.dbp". One of them has to move on to "Twin2", or its
             // content would be lost.
             WriteDatabase(dir / "Twin.crvf", data.Storage()->AdminKey(), "plain twin");
             WriteDatabase(dir / "Twin.crvx", data.Storage()->AdminKey(), "zip twin", true);
         },
         [](TServerData& data, const fs::path& dir, test::StoreEnv&) {
             const TKey256& key = data.Storage()->AdminKey();
             ASSERT_NE(data.Storage()->FileObjects().FindByName("Twin.crvx"), nullptr);
             ASSERT_NE(data.Storage()->FileObjects().FindByName("Twin2.crvx"), nullptr);
             // Which file gets which name is left open, so the entries of both databases are
             // gathered and sorted before comparing.
             std::vector<std::string> entries = EntriesIn(dir / "Twin.dbp" / "_database.crvf", key);
             const auto second = EntriesIn(dir / "Twin2.dbp" / "_database.crvf", key);
             entries.insert(entries.end(), second.begin(), second.end());
             std::sort(entries.begin(), entries.end());
             EXPECT_EQ(entries, (std::vector<std::string>{"plain twin", "zip twin"}));
             EXPECT_FALSE(fs::exists(dir / "Twin.crvf"));
             EXPECT_FALSE(fs::exists(dir / "Twin.crvx"));
         }},
        {"a single file that does not read back stays",
         [](TServerData&, const fs::path& dir) {
             // A well-formed database under a key the storage does not use, so it fails on reading
             // and not on its format.
             TKey256 foreign;
             foreign[0] = 0x5A;
             WriteDatabase(dir / "Foreign.crvf", foreign, "secret");
         },
         [](TServerData& data, const fs::path& dir, test::StoreEnv& env) {
             EXPECT_TRUE(fs::exists(dir / "Foreign.crvf"));
             // The object keeps the .crvf name, unlike "Dropped" above, which was converted and
             // became .crvx.
             EXPECT_NE(data.Storage()->FileObjects().FindByName("Foreign.crvf"), nullptr);
             EXPECT_TRUE(env.Logged("Could not open file object \"Foreign.crvf\"."));
         }},
        {"an unsupported single file stays",
         [](TServerData&, const fs::path& dir) {
             test::WriteTextFile(dir / "Legacy.crvx", "not a database at all");
         },
         [](TServerData&, const fs::path& dir, test::StoreEnv& env) {
             EXPECT_TRUE(fs::exists(dir / "Legacy.crvx"));
             EXPECT_TRUE(env.Logged("Unsupported data format."));
         }},
        {"an object named in other letter case finds its folder",
         [](TServerData& data, const fs::path& dir) {
             // Where file names are case sensitive, "Mixed" and "MIXED" are two names, so an exact
             // comparison would miss the folder.
             const auto fileObj = test::AddFileObject(*data.Storage(), "Mixed.crvx");
             WriteDatabase(dir / "MIXED.dbp" / "_database.crvf", fileObj->Key(), "mixed");
         },
         [](TServerData& data, const fs::path& dir, test::StoreEnv&) {
             const auto fileObj = data.Storage()->FileObjects().FindByName("Mixed.crvx");
             // A second object here would mean the folder had been taken for an unknown database.
             EXPECT_EQ(data.Storage()->FileObjects().Count(), 1u);
             ASSERT_NE(fileObj->FileInfo(), nullptr);
             // The path keeps the folder's own spelling, not the object's; otherwise it would
             // point nowhere on a case-sensitive disk.
             EXPECT_EQ(fileObj->FileInfo()->LocalFileName,
                       (dir / "MIXED.dbp" / "_database.crvf").string());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::StoreEnv env;
        TServerData& data = env.Start();
        c.setup(data, env.StorageDir());
        // The settings as the setup left them are the file's.
        data.SetModified();
        data.SaveInfo();
        SynchronizeOnDisk(data, env.StorageDir());
        EXPECT_TRUE(env.Logged("Synchronizing the storage directory completed."));
        c.check(data, env.StorageDir(), env);
        // What the scan found outlives a kill, not only the next save.
        const auto databases = [](const TServerData& of) {
            std::vector<std::string> names;
            for (const TCRVFileObject& database : of.Storage()->FileObjects()) {
                names.push_back(database.ID() + " " + database.Name());
            }
            return names;
        };
        // Taken before the kill, since the reference belongs to the server that is about to go.
        const std::vector<std::string> scanned = databases(data);
        // The test saves nothing after the scan, so whatever the restarted server knows must have
        // been stored by the scan itself.
        env.Kill();
        EXPECT_EQ(databases(env.Start()), scanned);
    }
}

TEST(StorageScan, AnEmptyFolderMarksNothingChanged) {
    test::StoreEnv env;
    TServerData& data = env.Start();
    // This object has no folder set up for it. In contrast to "Empty.dbp" above, the scan must not
    // log a failed opening.
    test::AddFileObject(*data.Storage(), "Known.crvx");
    SynchronizeOnDisk(data, env.StorageDir());
    EXPECT_TRUE(env.Logged("Synchronizing the storage directory completed."));
    EXPECT_FALSE(env.Logged("Could not open file object"));
    // A scan that finds nothing new must not leave the settings waiting to be saved.
    EXPECT_FALSE(data.Modified());
}

}  // namespace
}  // namespace cv::storage_scan_test
