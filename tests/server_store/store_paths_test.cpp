/*
 * Checks the helpers that judge database names, map a name to its folder, round a size change and
 * fill or adapt short texts. Inputs are paired with expected results. The folder cases run on a
 * real temporary directory, because the result depends on what already exists there.
 */
#include "server/store/store_paths.h"

#include <gtest/gtest.h>

#include "server/core/server_utils.h"
#include "support/temp_folder.h"

namespace cv::store_paths_test {
namespace {

namespace fs = std::filesystem;

TEST(StorePaths, NamesThatCouldLeaveTheStorageFolderAreRefused) {
    const struct {
        // A string_view keeps all 9 characters of the entry with the embedded NUL; a C string
        // would end after "nul" and test another name.
        std::string_view name;
        bool valid;
    } cases[] = {
        {"Sales.crvx", true},
        {"Private_DB_a..b.crvx", true},
        {"..crvx", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../evil.crvx", false},
        {"..\\evil.crvx", false},
        {"sub/db.crvx", false},
        {"/etc/passwd", false},
        {"C:evil.crvx", false},
        {"bad\nname.crvx", false},
        {"bad\x7f.crvx", false},
        {std::string_view("nul\0.crvx", 9), false},
    };
    const test::TempFolder folder;
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidDatabaseName(c.name), c.valid) << c.name;
        if (!c.valid) {
            EXPECT_THROW(DatabaseFolder(folder.Path(), c.name), EInvalidDatabaseName) << c.name;
            EXPECT_THROW(SingleDatabaseFile(folder.Path(), c.name), EInvalidDatabaseName) << c.name;
        }
    }
    // Common file systems allow at most 255 bytes in one name.
    EXPECT_FALSE(IsValidDatabaseName(std::string(256, 'a')));
}

TEST(StorePaths, FolderLookUpIgnoresLetterCase) {
    const test::TempFolder folder;
    fs::create_directory(folder / "sales.dbp");
    EXPECT_EQ(DatabaseFolder(folder.Path(), "Sales.crvx"), folder / "sales.dbp");
    // With no folder to match, the name keeps its own letter case.
    EXPECT_EQ(DatabaseFolder(folder.Path(), "Other.crvx"), folder / "Other.dbp");
    // An exact match wins over one in other letter case.
    fs::create_directory(folder / "Sales.dbp");
    EXPECT_EQ(DatabaseFolder(folder.Path(), "Sales.crvx"), folder / "Sales.dbp");
    EXPECT_EQ(DatabaseFolder(folder.Path(), "noext"), folder / "noext.dbp");
}

TEST(StorePaths, SizeChangeRoundsHalvesToEven) {
    const struct {
        // The percentage has no sign: 1000 to 985 falls by 1.5 %, and the half goes to the even 2.
        // A start of 0 gives 0, as there is nothing to divide by.
        std::int64_t from, to, percent;
    } cases[] = {
        {1000, 1005, 0},                     // 0.5 %
        {1000, 1010, 1},   {1000, 1015, 2},  // 1.5 %
        {1000, 1025, 2},                     // 2.5 %
        {1000, 1035, 4},                     // 3.5 %
        {1000, 1026, 3},   {1000, 995, 0},  {1000, 985, 2},
        {1000, 3000, 200}, {0, 5000, 0},  // first save after creation
        {3, 4, 33},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SizeChangePercent(c.from, c.to), c.percent) << c.from << " -> " << c.to;
    }
}

TEST(StorePaths, FormatTextFillsInOrder) {
    EXPECT_EQ(FormatText("The size of database \"%s\" has been increased by %d %%.", {"a", "2"}),
              "The size of database \"a\" has been increased by 2 %.");
    // A placeholder without a value stays as it stands.
    EXPECT_EQ(FormatText("%s and %s", {"x"}), "x and %s");
    EXPECT_EQ(ChangeFileExt("a.b.crvf", ".crvx"), "a.b.crvx");
    EXPECT_EQ(ChangeFileExt("plain", ".dbp"), "plain.dbp");
}

}  // namespace
}  // namespace cv::store_paths_test
