// Request paths, the icon files and the temporary images, without a listener.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/syserror.h"
#include "rest_fixture.h"
#include "server/rest/rest_errors.h"
#include "server/rest/rest_files.h"
#include "server/rest/rest_paths.h"

namespace cv::rest_files_test {
namespace {

namespace fs = std::filesystem;
using rest_test::RestServerTest;
using ::testing::HasSubstr;

// Table-driven: each row is a raw request target with the path and query DecodeRequestTarget must
// return. Percent escapes are resolved in the path alone; the query comes back still encoded, so
// "db=a%20b" keeps its escape until ParseQuery handles it.
TEST(RestPaths, TheTargetIsDecodedOnceAndSeparatorsStayLiteral) {
    struct Case {
        std::string target;
        std::string path;  // empty: refused
        std::string query;
    };
    // The accepted rows also show that "+" stays a plus in a path, a fragment is dropped, and a
    // decoded ".." segment is kept, not resolved. The refused rows cover an encoded slash or
    // backslash, a decoded control byte, a cut or non-hex escape, and targets that don't begin
    // with "/".
    const std::vector<Case> cases{
        {"/v1.0/file/ico3.svg", "/v1.0/file/ico3.svg", ""},
        {"/v1.0/entries?db=a%20b&x=..", "/v1.0/entries", "db=a%20b&x=.."},
        {"/a%20b/%C3%A4", "/a b/\xC3\xA4", ""},
        {"/v1.0/file/%2e%2e/x", "/v1.0/file/../x", ""},
        // Decoded once: "%252e" is the text "%2e", not a dot.
        {"/v1.0/file/%252e%252e", "/v1.0/file/%2e%2e", ""},
        {"/a+b#frag", "/a+b", ""},
        {"/v1.0/file/..%2fx", "", ""},
        {"/v1.0/file/..%5Cx", "", ""},
        {"/v1.0/file/a%00", "", ""},
        {"/v1.0/file/a%0d%0aX: y", "", ""},
        {"/v1.0/file/a%2", "", ""},
        {"/v1.0/file/a%g1", "", ""},
        {"v1.0/file/a", "", ""},
        {"*", "", ""},
        {"https://host/v1.0/file/a", "", ""},
    };
    for (const Case& c : cases) {
        // An empty path can mark refusal because an accepted target has at least its leading
        // slash.
        if (c.path.empty()) {
            try {
                DecodeRequestTarget(c.target);
                // Records the failure without leaving the loop, so the remaining rows still run.
                ADD_FAILURE() << c.target << " was taken";
            } catch (const ECVBadRequest& e) {
                EXPECT_EQ(std::string(e.what()), SysErrorMessage(161));
            }
            continue;
        }
        const RequestPath decoded = DecodeRequestTarget(c.target);
        EXPECT_EQ(decoded.path, c.path) << c.target;
        EXPECT_EQ(decoded.query, c.query) << c.target;
    }
}

TEST(RestPaths, QueriesNamesAndLastParts) {
    // Splitting at "&" gives five pieces but four pairs, because the empty piece between "&&" is
    // skipped. Unlike in a path, "+" becomes a space here.
    const auto pairs = ParseQuery("db=My+Vault&id=%7Babc%7D&flag&&empty=");
    // Must be an ASSERT: the indexing below would read past the end of a shorter list.
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"db", "My Vault"}));
    EXPECT_EQ(pairs[1].second, "{abc}");
    EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"flag", ""}));
    EXPECT_EQ(pairs[3].first, "empty");

    // A backslash ends a part just like a slash. Text with no separator at all gives an empty
    // result, not the whole text.
    EXPECT_EQ(LastPathPart("/x/file/sub/ico0.svg"), "ico0.svg");
    EXPECT_EQ(LastPathPart("/x/file\\ico0.svg"), "ico0.svg");
    EXPECT_EQ(LastPathPart("/v1.0/file/"), "");
    EXPECT_EQ(LastPathPart("nothing"), "");

    // One name for each ground of refusal: empty, a leading dot, either separator, and a control
    // character.
    for (const std::string_view name : {"", ".", "..", ".hidden", "a/b", "a\\b", "a\nb"}) {
        EXPECT_FALSE(IsServableFileName(name)) << name;
    }
    EXPECT_TRUE(IsServableFileName("ico0.svg"));
}

TEST(RestIcons, EveryNumberIsWrittenAndAFailureStopsNoOther) {
    test::TempFolder folder("cv_rest_icons");
    MemoryEventLog events;
    ServerLog log(events, folder.Path());
    const fs::path icons = folder / "Data" / "v1.0" / "file";
    // A directory in the place of ico7.svg makes that single write fail, whatever rights the test
    // runs with.
    fs::create_directories(icons / "ico7.svg");  // cannot become a file
    test::WriteTextFile(icons / "ico3.svg", "stale");
    // The result counts the files written, so one blocked name lowers it by exactly one, and the
    // icons after number 7 must still appear.
    EXPECT_EQ(WriteIconFiles(icons, log), kIconCount - 1);
    EXPECT_EQ(test::ReadTextFile(icons / "ico3.svg"), IconSvg(3));
    EXPECT_EQ(test::ReadTextFile(icons / "ico134.svg"), IconSvg(134));
    EXPECT_FALSE(fs::exists(icons / "ico135.svg"));
    // One failed icon gives one log entry, and the file name in it tells which one.
    ASSERT_EQ(events.Entries().size(), 1u);
    EXPECT_THAT(events.Entries()[0].text, HasSubstr("ico7.svg"));
    // The entry kinds have drawings of their own.
    EXPECT_NE(IconSvg(0), IconSvg(3));
    EXPECT_NE(IconSvg(126), IconSvg(1));
    EXPECT_EQ(IconSvg(1), IconSvg(2));
    EXPECT_THAT(std::string(IconSvg(131)), HasSubstr("<svg"));
    // A number past the last icon, 134, yields empty text instead of an error.
    EXPECT_EQ(IconSvg(135), "");
    // The extension is compared without regard to case; a name without one falls back to the
    // generic binary type.
    EXPECT_EQ(ContentTypeOf("ico0.SVG"), "image/svg+xml");
    EXPECT_EQ(ContentTypeOf("x.png"), "image/png");
    EXPECT_EQ(ContentTypeOf("x"), "application/octet-stream");
}

TEST(RestIcons, OnlyRegularFilesOfTheFolderItselfAreRead) {
    test::TempFolder folder("cv_rest_read");
    fs::create_directories(folder / "icons" / "sub");
    test::WriteTextFile(folder / "icons" / "a.svg", "A");
    test::WriteTextFile(folder / "outside.svg", "OUT");
    // The link has a harmless name and its target is readable, so a null result shows that links
    // are not followed.
    fs::create_symlink(folder / "outside.svg", folder / "icons" / "link.svg");
    ::mkfifo((folder / "icons" / "fifo.svg").c_str(), 0600);
    // One byte over the limit, the smallest size that has to be refused.
    test::WriteTextFile(folder / "icons" / "huge.svg", std::string(kServedFileLimit + 1, 'x'));
    EXPECT_EQ(ReadServedFile(folder / "icons", "a.svg"), "A");
    // Each refusal looks the same as a missing file. The pipe has no writer, so an ordinary
    // blocking open for reading would hang the test here.
    for (const std::string_view name :
         {"link.svg", "fifo.svg", "sub", "huge.svg", "../outside.svg", "missing.svg"}) {
        EXPECT_EQ(ReadServedFile(folder / "icons", name), std::nullopt) << name;
    }
}

// Members are built in declaration order, so the folder and clock exist before images_ uses them
// and outlive it on destruction. The clock counts in days, which is why the tests divide minutes
// by 24 * 60.
class TempImagesTest : public ::testing::Test {
  protected:
    TempImagesTest() { clock_.Set(46000.5); }
    test::TempFolder folder_{"cv_rest_temp"};
    test::SettableClock clock_;
    TempImages images_{folder_.Path(), clock_};
    const std::vector<std::uint8_t> png_{0x89, 'P', 'N', 'G'};
};

TEST_F(TempImagesTest, AnImageHasARandomNameAPrivateFileAndOneFetch) {
    const std::string first = images_.Add(png_);
    const std::string second = images_.Add(png_);
    EXPECT_THAT(first, ::testing::MatchesRegex("[0-9a-f]{64}\\.png"));
    EXPECT_NE(first, second);
    struct stat status {};
    ASSERT_EQ(::stat((folder_ / first).c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(images_.Take(first), std::string("\x89PNG"));
    // The first Take used up the image, removing both the name and the file on disk.
    EXPECT_EQ(images_.Take(first), std::nullopt);
    EXPECT_FALSE(fs::exists(folder_ / first));
    // A file put there some other way is never served.
    test::WriteTextFile(folder_ / "planted.png", "x");
    // Take goes by the names Add has handed out, not by what lies in the folder.
    EXPECT_EQ(images_.Take("planted.png"), std::nullopt);
}

TEST_F(TempImagesTest, ImagesExpireAfterThreeMinutes) {
    const std::string kept = images_.Add(png_);
    // Two images are needed because a successful Take consumes the one it checks.
    const std::string late = images_.Add(png_);
    clock_.Advance(2.9 / (24 * 60));
    EXPECT_TRUE(images_.Take(kept).has_value());
    // 2.9 + 0.2 = 3.1 minutes, just past the limit of three.
    clock_.Advance(0.2 / (24 * 60));
    // Past its time it is gone even before the cleaning ran.
    EXPECT_EQ(images_.Take(late), std::nullopt);

    const std::string cleaned = images_.Add(png_);
    // The age counts from this image's own Add: at 2.5 minutes cleaning leaves it, at 2.5 + 0.6 =
    // 3.1 it goes.
    clock_.Advance(2.5 / (24 * 60));
    images_.Clean(kTempImageMinutes);
    EXPECT_TRUE(fs::exists(folder_ / cleaned));
    EXPECT_TRUE(images_.Pending());
    clock_.Advance(0.6 / (24 * 60));
    images_.Clean(kTempImageMinutes);
    EXPECT_FALSE(fs::exists(folder_ / cleaned));
    EXPECT_FALSE(images_.Pending());
}

TEST_F(TempImagesTest, CleaningWithZeroMinutesEmptiesTheFolderButNotSubfolders) {
    images_.Add(png_);
    test::WriteTextFile(folder_ / "left-over.png", "x");
    fs::create_directories(folder_ / "keep");
    EXPECT_TRUE(images_.Pending());
    // The clock has not moved, so even an image of age zero is removed, along with a file that Add
    // never registered.
    images_.Clean(0);
    EXPECT_FALSE(images_.Pending());
    EXPECT_TRUE(fs::exists(folder_ / "keep"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path()), fs::directory_iterator()), 1);
}

TEST_F(RestServerTest, TheQRTimerRunsWhileImagesWait) {
    rest_.emplace(env_.env, folders_);
    // Creation empties the temporary folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(rest_->TempDir()), fs::directory_iterator()), 0);
    EXPECT_FALSE(rest_->QRTimerEnabled());
    env_.clock.Set(46000.5);
    // The result is a request path, so LastPathPart is needed to find the file in the temporary
    // folder.
    const std::string path = rest_->AddTempImage(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_TRUE(rest_->QRTimerEnabled());
    // Ticks before the interval do nothing.
    rest_->OnTimer();
    EXPECT_TRUE(fs::exists(rest_->TempDir() / LastPathPart(path)));
    env_.clock.Advance(3.1 / (24 * 60));
    // Calling the handler directly runs the cleaning without waiting for the interval. With no
    // image left, it also switches the timer off.
    rest_->QRTimerTimer();
    EXPECT_FALSE(fs::exists(rest_->TempDir() / LastPathPart(path)));
    EXPECT_FALSE(rest_->QRTimerEnabled());
    // Destruction empties the folder again.
    rest_->AddTempImage(std::vector<std::uint8_t>{4});
    // Copied first, since the server can't be asked for its folder after the reset.
    const fs::path temp = rest_->TempDir();
    rest_.reset();
    EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator()), 0);
}

TEST_F(RestServerTest, TheRoadWithoutTheNetwork) {
    rest_.emplace(env_.env, folders_);
    RestConnection connection;
    // Passes one request straight to Handle, with the same connection each time, and returns the
    // filled response.
    const auto ask = [&](std::string method, std::string target) {
        RestRequest request;
        request.method = std::move(method);
        request.target = std::move(target);
        request.remoteAddress = "192.0.2.7";
        RestResponse response;
        rest_->Handle(connection, request, response);
        return response;
    };
    // The icon exists, so the refusal is due to the method alone; the Allow header then lists the
    // accepted ones.
    EXPECT_EQ(ask("TRACE", "/v1.0/file/ico0.svg").status, 405);
    EXPECT_EQ(ask("TRACE", "/v1.0/file/ico0.svg").Header("Allow"),
              "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS");
    EXPECT_EQ(ask("GET", "/v1.0/file/ico0.svg").body, IconSvg(0));
    // An SVG opened as a page can carry script, so the policy blocks everything but inline styles.
    EXPECT_EQ(ask("GET", "/v1.0/file/ico0.svg").Header("Content-Security-Policy"),
              "default-src 'none'; style-src 'unsafe-inline'; sandbox");

    // Failures a handler raises: its class decides the status; detail of
    // unexpected ones stays in the log.
    RestResponse response;
    // Set beforehand to show that writing an error keeps headers already on the response.
    response.SetHeader("Vary", "Origin");
    rest_->SendApiError(ECVTwoFactorCodeRequired("code needed"), response);
    EXPECT_EQ(response.status, 460);
    EXPECT_EQ(response.reason, "TFA Code Required");
    EXPECT_EQ(response.body, R"({"code":"460","error":"code needed"})");
    EXPECT_EQ(response.Header("Vary"), "Origin");
    rest_->SendApiError(ECVTwoFactorNotActivated("x"), response);
    EXPECT_EQ(response.reason, "TFA Not Activated");
    rest_->SendApiError(ECVForbidden("x"), response);
    EXPECT_EQ(response.status, 403);
    // The text of this class is meant for the client, whereas the plain runtime_error below is
    // answered with a generic message and its own text goes to the log.
    rest_->SendApiError(ECVInternal("told the client"), response);
    EXPECT_EQ(response.body, R"({"code":"500","error":"told the client"})");
    rest_->SendApiError(std::runtime_error("/var/lib/secret path"), response);
    EXPECT_EQ(response.body, R"({"code":"500","error":"Internal Server Error"})");
    EXPECT_THAT(LoggedText(), HasSubstr("/var/lib/secret path"));
    // The byte 0xFF can't occur in UTF-8, which JSON requires; such a message must still end in an
    // ordinary 500 response.
    rest_->SendApiError(Exception("bad \xff text"), response);
    EXPECT_EQ(response.status, 500);
}

}  // namespace
}  // namespace cv::rest_files_test
