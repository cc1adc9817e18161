#include "server/core/server_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <ctime>
#include <set>

#include "platform/exceptions.h"
#include "server/core/text_store.h"
#include "support/temp_folder.h"

namespace cv::server_utils_test {
namespace {

namespace fs = std::filesystem;
using test::ReadTextFile;
using test::WriteTextFile;

TEST(ServerUtils, AddressComparison) {
    struct Same {
        const char* a;
        const char* b;
        bool expected;
    };
    const Same same[] = {
        {"192.168.001.010", "192.168.1.10", true},
        {"::1", "0:0:0:0:0:0:0:1", true},
        {"::", "0:0:0:0:0:0:0:0", true},
        {"ABCD::", "abcd:0:0:0:0:0:0:0", true},
        {"fe80::1%eth0", "fe80:0:0:0:0:0:0:1", true},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", true},
        {"1.2.3.4", "::1", false},
        {"::1", "1.2.3.4", false},
        {"1.2.3.4", "1.2.3.5", false},
        {"256.1.1.1", "256.1.1.1", false},
        {"1.2.3", "1.2.3", false},
        {"1.2.3.4.5", "1.2.3.4.5", false},
        {"1.2.3.0004", "1.2.3.4", false},
        {"", "", false},
        {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9", false},
        {"1:2:3:4:5:6:7:8::", "1:2:3:4:5:6:7:8::", false},
        {"1::2::3", "1::2::3", false},
        {"12345::", "12345::", false},
        {":::", ":::", false},
        {"fe80::1%", "fe80::1%", false},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4", false},
    };
    for (const Same& c : same) {
        EXPECT_EQ(SameIPAddress(c.a, c.b), c.expected) << c.a << " " << c.b;
    }

    struct Range {
        const char* address;
        const char* low;
        const char* high;
        bool expected;
    };
    const Range ranges[] = {
        {"192.168.3.15", "192.168.1.10", "192.168.5.20", true},
        {"192.168.3.25", "192.168.1.10", "192.168.5.20", false},
        // Byte by byte, not as a number.
        {"10.0.0.250", "10.0.0.200", "10.0.1.10", false},
        {"10.0.0.5", "10.0.0.1", "::1", false},
        {"::1", "10.0.0.1", "10.0.0.9", false},
        {"::5", "::1", "::9", true},
        {"::101", "::1", "::2", true},
        {"::180", "::100", "::200", false},
        {"2001:db8::1", "2001:db8::", "2001:db8::ffff", true},
    };
    for (const Range& c : ranges) {
        EXPECT_EQ(IPAddressInRange(c.address, c.low, c.high), c.expected)
            << c.address << " in " << c.low << ".." << c.high;
    }
}

TEST(ServerUtils, DosDateTime) {
    const auto pack = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
        return (y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s / 2;
    };
    TDateTime value = 0;
    EXPECT_FALSE(DosDateTimeToDateTime(0, value));
    EXPECT_FALSE(DosDateTimeToDateTime(pack(2023, 2, 29, 0, 0, 0), value));
    EXPECT_FALSE(DosDateTimeToDateTime(pack(2023, 13, 1, 0, 0, 0), value));
    EXPECT_FALSE(DosDateTimeToDateTime(pack(2023, 1, 1, 24, 0, 0), value));
    EXPECT_FALSE(DosDateTimeToDateTime(pack(2023, 1, 1, 0, 0, 60), value));
    ASSERT_TRUE(DosDateTimeToDateTime(pack(2024, 2, 29, 13, 45, 30), value));
    EXPECT_EQ(value, EncodeDateTime(2024, 2, 29, 13, 45, 30, 0));
    ASSERT_TRUE(DosDateTimeToDateTime(pack(2107, 12, 31, 23, 59, 58), value));
    EXPECT_EQ(value, EncodeDateTime(2107, 12, 31, 23, 59, 58, 0));
}

TEST(ServerUtils, VersionAndFileSize) {
    EXPECT_EQ(GetExeVersion(), "18.0.0");
    const test::TempFolder folder;
    WriteTextFile(folder / "five", "12345");
    EXPECT_EQ(GetFileSizeByName(folder / "five"), 5u);
    EXPECT_EQ(GetFileSizeByName(folder / "missing"), 0u);
}

TEST(ServerUtils, CheckDirectoryAccess) {
    const test::TempFolder folder;
    const TextStore texts;
    CheckDirectoryAccess(folder / "a/b/c", texts);
    EXPECT_TRUE(fs::is_directory(folder / "a/b/c"));
    EXPECT_TRUE(fs::is_empty(folder / "a/b/c"));
    EXPECT_THROW(
        {
            try {
                CheckDirectoryAccess("", texts);
            } catch (const EOSError& e) {
                EXPECT_EQ(e.Code(), 3u);
                throw;
            }
        },
        EOSError);
    WriteTextFile(folder / "file", "x");
    try {
        CheckDirectoryAccess(folder / "file/sub", texts);
        FAIL() << "a file in the path was accepted";
    } catch (const Exception& e) {
        const std::string expected =
            "Could not access directory \"" + (folder / "file/sub").string() + "\". Error: ";
        EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
    }
}

class ZipTest : public ::testing::Test {
  protected:
    struct Entry {
        std::string name;
        std::string content;
        time_t time = 0;
    };

    static void MakeZip(const fs::path& path, const std::vector<Entry>& entries) {
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(archive, nullptr);
        for (const Entry& entry : entries) {
            if (entry.name.ends_with('/')) {
                ASSERT_GE(zip_dir_add(archive, entry.name.c_str(), 0), 0);
                continue;
            }
            zip_source_t* source =
                zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, 0);
            ASSERT_GE(index, 0) << entry.name;
            if (entry.time != 0) {
                zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), entry.time, 0);
            }
        }
        ASSERT_EQ(zip_close(archive), 0);
    }

    // A local time with an even second, as a zip can hold it.
    static time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
        struct tm tm {};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    }

    static time_t FileTime(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mtim.tv_sec;
    }

    static void SetTime(const fs::path& path, time_t time) {
        const struct timespec times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    std::set<std::string> Tree(const fs::path& root) const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            names.insert(entry.path().lexically_relative(root).string());
        }
        return names;
    }

    test::TempFolder folder_;
};

TEST_F(ZipTest, ExtractsWithTimeStampsAndSkipsUnchangedFiles) {
    const time_t t1 = LocalTime(2023, 11, 14, 12, 34, 56);
    const time_t t2 = LocalTime(2024, 1, 2, 3, 4, 6);
    MakeZip(folder_ / "a.zip",
            {{"_database.crvf", "db", t1}, {"docs/", ""}, {"docs/one.bin", "one", t2}});
    const fs::path target = folder_ / "out";
    ExtractZipFile(folder_ / "a.zip", target);
    EXPECT_EQ(Tree(target), (std::set<std::string>{"_database.crvf", "docs", "docs/one.bin"}));
    EXPECT_EQ(ReadTextFile(target / "docs/one.bin"), "one");
    EXPECT_EQ(FileTime(target / "_database.crvf"), t1);
    EXPECT_EQ(FileTime(target / "docs/one.bin"), t2);
    EXPECT_TRUE((fs::status(target / "_database.crvf").permissions() & fs::perms::owner_write) !=
                fs::perms::none);

    // A file with the entry's time stamp is kept; another time stamp is replaced.
    WriteTextFile(target / "_database.crvf", "changed");
    SetTime(target / "_database.crvf", t1);
    WriteTextFile(target / "docs/one.bin", "changed");
    SetTime(target / "docs/one.bin", t2 + 2);
    ExtractZipFile(folder_ / "a.zip", target);
    EXPECT_EQ(ReadTextFile(target / "_database.crvf"), "changed");
    EXPECT_EQ(ReadTextFile(target / "docs/one.bin"), "one");
    EXPECT_EQ(FileTime(target / "docs/one.bin"), t2);
}

TEST_F(ZipTest, RefusesEntriesOutsideTheFolder) {
    const fs::path outside = folder_ / "outside";
    fs::create_directories(outside);
    const fs::path target = folder_ / "deep/target";
    fs::create_directories(target);
    fs::create_directory_symlink(outside, target / "link");
    const std::vector<std::vector<Entry>> zips = {
        {{"good.txt", "ok"}, {"../x", "evil"}},
        {{"good.txt", "ok"}, {"/abs", "evil"}},
        {{"good.txt", "ok"}, {(folder_ / "abs2").string(), "evil"}},
        {{"good.txt", "ok"}, {"sub/../../x", "evil"}},
        {{"good.txt", "ok"}, {"..\\x", "evil"}},
        {{"good.txt", "ok"}, {"C:\\x", "evil"}},
        {{"good.txt", "ok"}, {"link/evil.txt", "evil"}},
    };
    for (std::size_t i = 0; i < zips.size(); ++i) {
        const fs::path zip = folder_ / ("evil" + std::to_string(i) + ".zip");
        MakeZip(zip, zips[i]);
        EXPECT_THROW(ExtractZipFile(zip, target), Exception) << zips[i].back().name;
        EXPECT_EQ(Tree(target), std::set<std::string>{"link"}) << zips[i].back().name;
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(folder_ / "deep/x"));
    EXPECT_FALSE(fs::exists(folder_ / "x"));
    EXPECT_FALSE(fs::exists("/abs"));
    EXPECT_FALSE(fs::exists(folder_ / "abs2"));
}

TEST_F(ZipTest, PacksTheTopLevelFilesStored) {
    const fs::path db = folder_ / "Main.dbp";
    const time_t t1 = LocalTime(2022, 5, 6, 7, 8, 10);
    WriteTextFile(db / "_database.crvf", std::string(5000, 'a'));
    WriteTextFile(db / "B0E5C1F2-0000-4000-8000-000000000001", "document");
    WriteTextFile(db / "sub/ignored", "not packed");
    SetTime(db / "_database.crvf", t1);
    const auto before = Tree(db);

    const fs::path zipPath = PackDatabaseFolder(db / "");
    EXPECT_EQ(zipPath, folder_ / "Main.crvx");
    EXPECT_FALSE(fs::exists(folder_ / "Main.tmp"));
    EXPECT_EQ(Tree(db), before);

    int error = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(zip_get_num_entries(archive, 0), 2);
    for (zip_uint64_t i = 0; i < 2; ++i) {
        zip_stat_t info;
        ASSERT_EQ(zip_stat_index(archive, i, 0, &info), 0);
        EXPECT_EQ(info.comp_method, ZIP_CM_STORE) << info.name;
        if (std::string_view(info.name) == "_database.crvf") {
            EXPECT_EQ(info.mtime, t1);
        }
    }
    zip_discard(archive);

    // What is packed unpacks to the same files and time stamps.
    ExtractZipFile(zipPath, folder_ / "copy");
    EXPECT_EQ(Tree(folder_ / "copy"),
              (std::set<std::string>{"_database.crvf", "B0E5C1F2-0000-4000-8000-000000000001"}));
    EXPECT_EQ(FileTime(folder_ / "copy/_database.crvf"), t1);
    EXPECT_EQ(ReadTextFile(folder_ / "copy/_database.crvf"), std::string(5000, 'a'));

    // A zip that cannot be written leaves no copy behind.
    fs::remove(zipPath);
    WriteTextFile(folder_ / "Main.crvx/blocker", "x");
    EXPECT_THROW(PackDatabaseFolder(db), Exception);
    EXPECT_FALSE(fs::exists(folder_ / "Main.tmp"));
    EXPECT_EQ(Tree(db), before);
}

TEST_F(ZipTest, KeepLastFilesDeletesTheOldest) {
    const time_t base = 1'700'000'000;
    for (int i = 0; i < 5; ++i) {
        const fs::path file = folder_ / ("f" + std::to_string(i) + ".log");
        WriteTextFile(file, "x");
        SetTime(file, base + i * 60);
    }
    WriteTextFile(folder_ / "old.txt", "x");
    SetTime(folder_ / "old.txt", base - 600);
    fs::create_directory(folder_ / "dir.log");

    TFileListBuilder logs(folder_.Path(), "*.log");
    EXPECT_EQ(logs.List().size(), 5u);
    logs.KeepLastFiles(3);
    EXPECT_EQ(Tree(folder_.Path()),
              (std::set<std::string>{"f2.log", "f3.log", "f4.log", "old.txt", "dir.log"}));
    logs.KeepLastFiles(3);
    EXPECT_EQ(Tree(folder_.Path()).size(), 5u);
    TFileListBuilder all(folder_.Path(), "");
    all.KeepLastFiles(1);
    EXPECT_EQ(Tree(folder_.Path()), (std::set<std::string>{"f4.log", "dir.log"}));
}

}  // namespace
}  // namespace cv::server_utils_test
