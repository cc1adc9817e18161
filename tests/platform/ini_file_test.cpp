/*
 * Checks that INI text is read leniently and changed with as little effect on the rest as
 * possible. One sample feeds both the table of reads and the write test, which compares the whole
 * text, so a stray change to another line, a blank or a line ending shows up. The last test goes
 * through real files in a temporary folder: changes made in memory are written by Save and read by
 * a fresh object. It also covers a settings store whose entries are found by a key path and a
 * name.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/exceptions.h"
#include "platform/ini_file.h"
#include "platform/machine_settings.h"

namespace cv::ini_file_test {
namespace {

namespace fs = std::filesystem;

// The write test repeats this text in its expected result, so a change here is needed there too.
// PortNumber occurs twice in different case on purpose: reads, writes and deletes treat the second
// line differently.
constexpr std::string_view kSample =
    "; written by hand\r\n"
    "orphan=before any section\r\n"
    "[Settings]\r\n"
    "PortNumber = 25019 \r\n"
    "Hex=$1F\r\n"
    "Hex2=0x10\r\n"
    "AllBits=$FFFFFFFF\r\n"
    "Negative=-7\r\n"
    "Junk=12abc\r\n"
    "Huge=4294967296\r\n"
    "Empty=\r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Flag=1\r\n"
    "CustomKey=kept\r\n"
    "portnumber=1\r\n"
    "\r\n"
    "[ mirror ]\r\n"
    "MirrorRole=2\r\n";

TEST(IniFile, ReadSemanticsTable) {
    const auto ini = IniFile::FromText(kSample);
    struct Case {
        const char* section;
        const char* key;
        // No value means the key is absent, which differs from a key that is present with an empty
        // text.
        std::optional<std::string> text;
        // No row holds -100 as its number, so this result proves that the default was used.
        std::int32_t integer;  // read with default -100
    };
    // Integers have 32 bits: $FFFFFFFF fills them all and reads as -1, while 4294967296, one more
    // than they can hold, gives the default instead of wrapping to 0.
    const Case cases[] = {
        {"Settings", "PortNumber", "25019", 25019},  // trimmed
        {"SETTINGS", "portnumber", "25019", 25019},  // any case; the first of two wins
        {"Settings", "Hex", "$1F", 31},
        {"Settings", "Hex2", "0x10", 16},
        {"Settings", "AllBits", "$FFFFFFFF", -1},
        {"Settings", "Negative", "-7", -7},
        {"Settings", "Junk", "12abc", -100},  // not a number: the default
        {"Settings", "Huge", "4294967296", -100},
        {"Settings", "Empty", "", -100},
        {"Settings", "Quoted", "  padded  ", -100},  // one pair of quotes removed
        {"Settings", "Single", "x", -100},
        {"Settings", "Half", "\"open", -100},
        {"Settings", "Missing", std::nullopt, -100},
        {"Mirror", "MirrorRole", "2", 2},  // section name trimmed
        {"Other", "PortNumber", std::nullopt, -100},
        {"", "orphan", std::nullopt, -100},  // lines before a section belong to none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.Value(c.section, c.key), c.text);
        EXPECT_EQ(ini.ReadInteger(c.section, c.key, -100), c.integer);
    }
    EXPECT_EQ(ini.ReadString("Settings", "Missing", "dflt"), "dflt");
    EXPECT_TRUE(ini.ReadBool("Settings", "Flag", false));
    // -7 counts as true, so a flag isn't tied to the text 1.
    EXPECT_TRUE(ini.ReadBool("Settings", "Negative", false));
    // Text that is no number falls back to the default, as for integers.
    EXPECT_FALSE(ini.ReadBool("Settings", "Junk", false));
    EXPECT_TRUE(ini.ReadBool("Settings", "Missing", true));
}

TEST(IniFile, WritingKeepsEverythingElse) {
    auto ini = IniFile::FromText(kSample);
    // Only the first matching line changes and loses the blanks around its equals sign; the later
    // portnumber=1 stays as it is.
    ini.WriteInteger("settings", "PORTNUMBER", 1234);  // the existing line, its spelling kept
    // A new key goes after the last entry of its section, before the blank line. The quotes keep
    // its outer blanks, which a read would otherwise trim.
    ini.WriteString("Settings", "NewKey", " spaced ");
    // Reading removes one pair of quotes, so a value that has its own gets a second pair around
    // it.
    ini.WriteString("Settings", "LooksQuoted", "\"q\"");
    // A section that doesn't exist yet is appended at the end of the text.
    ini.WriteBool("Brand New", "On", true);
    const std::string expected =
        "; written by hand\r\n"
        "orphan=before any section\r\n"
        "[Settings]\r\n"
        "PortNumber=1234\r\n"
        "Hex=$1F\r\n"
        "Hex2=0x10\r\n"
        "AllBits=$FFFFFFFF\r\n"
        "Negative=-7\r\n"
        "Junk=12abc\r\n"
        "Huge=4294967296\r\n"
        "Empty=\r\n"
        "Quoted=\"  padded  \"\r\n"
        "Single='x'\r\n"
        "Half=\"open\r\n"
        "Flag=1\r\n"
        "CustomKey=kept\r\n"
        "portnumber=1\r\n"
        "NewKey=\" spaced \"\r\n"
        "LooksQuoted=\"\"q\"\"\r\n"
        "\r\n"
        "[ mirror ]\r\n"
        "MirrorRole=2\r\n"
        "[Brand New]\r\n"
        "On=1\r\n";
    EXPECT_EQ(ini.Text(), expected);
    // What was written reads back unchanged, also after a new parse.
    const auto again = IniFile::FromText(ini.Text());
    EXPECT_EQ(again.Value("Settings", "NewKey"), " spaced ");
    EXPECT_EQ(again.Value("Settings", "LooksQuoted"), "\"q\"");
    EXPECT_EQ(again.ReadInteger("Settings", "PortNumber", 0), 1234);

    // Nothing may smuggle a second line or key into the file.
    EXPECT_THROW(ini.WriteString("Settings", "Address", "x\r\nPortNumber=1"), Exception);
    // A key with an equals sign would be split at the wrong place when read back, and one that
    // starts with a semicolon would turn into a comment.
    EXPECT_THROW(ini.WriteString("Settings", "A=B", "x"), Exception);
    EXPECT_THROW(ini.WriteString("Settings", ";A", "x"), Exception);
    EXPECT_THROW(ini.WriteString("Set]tings", "A", "x"), Exception);
    // A refused write must leave the text as it was, so the check has to come before any change.
    EXPECT_EQ(ini.Text(), expected);

    // A deleted key loses every line of its section, and only those.
    EXPECT_TRUE(ini.DeleteKey("SETTINGS", "PortNumber"));
    // Fails only because the first call removed both lines; had one stayed, the old portnumber=1
    // would now come to light as the value.
    EXPECT_FALSE(ini.DeleteKey("Settings", "PortNumber"));
    EXPECT_FALSE(ini.DeleteKey("Settings", "MirrorRole"));
    EXPECT_FALSE(ini.DeleteKey("Nowhere", "On"));
    std::string shorter = expected;
    // The search is exact in case, so each text finds its own line.
    for (const char* gone : {"PortNumber=1234\r\n", "portnumber=1\r\n"}) {
        shorter.erase(shorter.find(gone), std::string_view(gone).size());
    }
    EXPECT_EQ(ini.Text(), shorter);
}

TEST(IniFile, SaveAndLoadFiles) {
    // The process id keeps test runs at the same time out of each other's folder.
    const auto folder = fs::temp_directory_path() / ("cv_ini_test_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto path = folder / "rozazava.ini";

    IniFile missing(path);  // a missing file reads as empty
    EXPECT_EQ(missing.Value("Settings", "Language"), std::nullopt);
    missing.WriteInteger("Settings", "Language", 2);
    missing.Save();
    // The saved file must be readable and writable by its owner alone. The mask leaves out special
    // bits such as set-user-ID.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(IniFile(path).ReadInteger("Settings", "Language", 1), 2);
    // A text started from nothing gets plain line feeds, whereas the sample above keeps its CR LF.
    EXPECT_EQ(IniFile(path).Text(), "[Settings]\nLanguage=2\n");

    MachineSettingsStore store(folder / "machine.ini");
    const std::string key = "Software\\Dralmond\\Corvane Server 18";
    EXPECT_EQ(store.Read(key, "ActiveLanguage"), std::nullopt);
    store.Write(key, "ActiveLanguage", "3");
    // The name matches in any case, and the key path keeps equal names apart, as the next check
    // shows.
    EXPECT_EQ(store.Read(key, "activelanguage"), "3");
    EXPECT_EQ(store.Read("Software\\Other", "ActiveLanguage"), std::nullopt);

    // The checks above are EXPECT, not ASSERT, so a failed one still lets the test get here and
    // clean up.
    fs::remove_all(folder);
}

}  // namespace
}  // namespace cv::ini_file_test
