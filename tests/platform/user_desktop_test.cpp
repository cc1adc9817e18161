/*
 * Checks the desktop helpers for display scale, computer name and Documents folder against the
 * real host and a throwaway home directory. The folder tests point HOME at a fresh temporary
 * directory and clear the two XDG variables, so the user's own setup cannot leak in.
 * GetDocumentsFolder is then called after each change to files or environment, and must see the
 * change at once.
 */
#include "platform/user_desktop.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace cv {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
  public:
    // The old value is saved before the new one is applied, since setenv may overwrite the storage
    // getenv points to. A variable that was unset leaves old_ empty, so the destructor removes it
    // again.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        Apply(value);
    }
    ~ScopedEnv() { Apply(old_); }
    // A copy would restore the variable a second time, at the end of its own scope.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void Apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UserDesktop, ScaleIsRelativeToTheDefaultPixelsPerInch) {
    EXPECT_DOUBLE_EQ(GetDPIScale(96), 1.0);
    EXPECT_DOUBLE_EQ(GetDPIScale(144), 1.5);
    EXPECT_DOUBLE_EQ(GetDPIScale(192), 2.0);
    EXPECT_DOUBLE_EQ(GetDPIScale(0), 1.0);
}

TEST(UserDesktop, ComputerNameIsTheShortUpperCaseHostName) {
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string expected(host);
    // Without a dot, find returns npos and the minimum is 15, which caps the name at 15
    // characters.
    expected = expected.substr(0, std::min<std::size_t>(expected.find('.'), 15));
    for (char& c : expected) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(GetLocalComputerName(), expected);
}

class DocumentsFolder : public ::testing::Test {
  protected:
    static fs::path MakeHome() {
        std::string pattern = (fs::temp_directory_path() / "cv_docs_XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so pattern holds the real path
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        return pattern;
    }
    ~DocumentsFolder() override {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }
    void WriteUserDirs(const std::string& text) {
        std::ofstream(home_ / ".config" / "user-dirs.dirs") << text;
    }
    // Must stay the first member: homeEnv_ reads it while it is being initialised.
    fs::path home_ = MakeHome();
    ScopedEnv homeEnv_{"HOME", home_.string()};
    ScopedEnv configEnv_{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv documentsEnv_{"XDG_DOCUMENTS_DIR", std::nullopt};
};

TEST_F(DocumentsFolder, TakesTheFirstPlaceThatIsAFolder) {
    const std::string home = home_.string();
    struct Case {
        const char* name;
        std::optional<std::string> userDirs;  // content of user-dirs.dirs
        const char* makeFolder;               // below home; null: none
        std::string expected;
    };
    const Case cases[] = {
        {"nothing", std::nullopt, nullptr, ""},
        {"the default folder", std::nullopt, "Documents", home + "/Documents/"},
        {"user-dirs relative to home",
         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         "Dokumente", home + "/Dokumente/"},
        {"user-dirs absolute", "XDG_DOCUMENTS_DIR=\"" + home + "/abs\"\n", "abs", home + "/abs/"},
        {"user-dirs names a missing folder", "XDG_DOCUMENTS_DIR=\"$HOME/gone\"\n", "Documents",
         home + "/Documents/"},
        {"user-dirs without quotes is ignored", "XDG_DOCUMENTS_DIR=$HOME/bare\n", "bare", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty home, so a folder made for an earlier row cannot satisfy
        // a later one.
        fs::remove_all(home_);
        fs::create_directories(home_ / ".config");
        if (c.userDirs) {
            WriteUserDirs(*c.userDirs);
        }
        if (c.makeFolder != nullptr) {
            fs::create_directories(home_ / c.makeFolder);
        }
        EXPECT_EQ(GetDocumentsFolder(), c.expected);
    }
}

TEST_F(DocumentsFolder, TheEnvironmentAndXdgConfigHomeComeFirst) {
    fs::create_directories(home_ / "Documents");
    fs::create_directories(home_ / "cfg");
    fs::create_directories(home_ / "fromcfg");
    std::ofstream(home_ / "cfg" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/fromcfg\"\n";
    {
        const ScopedEnv config("XDG_CONFIG_HOME", (home_ / "cfg").string());
        EXPECT_EQ(GetDocumentsFolder(), home_.string() + "/fromcfg/");
        fs::create_directories(home_ / "fromenv");
        // This overrides the config file, whose folder still exists. Both variables are cleared
        // again at the closing brace.
        const ScopedEnv documents("XDG_DOCUMENTS_DIR", (home_ / "fromenv").string());
        EXPECT_EQ(GetDocumentsFolder(), home_.string() + "/fromenv/");
    }
    EXPECT_EQ(GetDocumentsFolder(), home_.string() + "/Documents/");
}

}  // namespace
}  // namespace cv
