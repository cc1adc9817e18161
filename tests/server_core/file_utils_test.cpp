/*
 * Exercises the file, text, JSON, XML and QR helpers through fixed inputs and expected results,
 * each test standing alone. Host names are compared with what the platform layer reports, so the
 * expectations hold on whichever machine runs them. The file tests work inside their own temporary
 * folder. The QR test decodes the produced PNG with libpng and compares it, module by module, with
 * a code that libqrencode builds from the same text.
 */
#include "server/core/file_utils.h"

#include <gtest/gtest.h>
#include <png.h>
#include <qrencode.h>

#include <pugixml.hpp>

#include "common/passfile/utils.h"
#include "platform/host_info.h"
#include "support/temp_folder.h"

namespace cv::file_utils_test {
namespace {

namespace fs = std::filesystem;

TEST(FileUtils, TextRoutines) {
    // The first three and last four characters stay, and so does an @ between them. Eight
    // characters therefore lose only the fourth, and seven lose nothing.
    const std::pair<const char*, const char*> masks[] = {
        {"abcdefgh", "abc*efgh"},
        {"abc@efgh", "abc@efgh"},
        {"abcdefg", "abcdefg"},
        {"", ""},
        {"jdoe123@example.org", "jdo****@*******.org"},
        {"\xc3\xa4"
         "bcdefgh",
         "\xc3\xa4"
         "bc*efgh"},  // characters, not bytes
        {"abc\xc3\xa4"
         "efgh",
         "abc*efgh"},
    };
    for (const auto& [text, expected] : masks) {
        EXPECT_EQ(MaskEmailAddress(text), expected) << text;
    }

    EXPECT_EQ(SanitizeFileName("a:b"), "a_b");
    EXPECT_EQ(SanitizeFileName("<>\\/:*?\"|"), "_________");
    // Dots and spaces survive while separators do not, so the result is a single path component
    // that cannot climb out of a folder.
    EXPECT_EQ(SanitizeFileName("../../Entra ID"), ".._.._Entra ID");

    for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "0:0:0:0:0:0:0:1"}) {
        EXPECT_TRUE(IsLocalHost(host)) << host;
    }
    // The spelling decides, not the address: ::1 is refused although its long form above is
    // accepted.
    for (const char* host : {"::1", "127.0.0.2", "", "localhost."}) {
        EXPECT_FALSE(IsLocalHost(host)) << host;
    }

    EXPECT_EQ(GetDnsHostName(), DnsHostName());
    EXPECT_EQ(GetHostServicePrincipalName(ComputerNameKind::DnsFullyQualified),
              "HOST/" + FullyQualifiedDnsName());
}

TEST(FileUtils, ResolveProgramPathAndTempFiles) {
    const test::TempFolder folder;
    // Appending an empty path adds a trailing separator, which counts when fs::path compares
    // element by element.
    const fs::path base = folder.Path() / "";
    EXPECT_EQ(ResolveProgramPath(folder.Path(), ""), base);
    EXPECT_EQ(ResolveProgramPath(folder.Path(), "Data/DB/"), base / "Data/DB/");
    EXPECT_EQ(ResolveProgramPath(folder.Path(), "/srv/db"), "/srv/db");
    // Path comparison does not resolve "..", so this passes only if the result is already
    // collapsed.
    EXPECT_EQ(ResolveProgramPath(folder.Path(), "../x"), folder.Path().parent_path() / "x");

    const fs::path a = CreateTempFileName(folder.Path());
    // The first file still exists here, so the second call has to find another name.
    const fs::path b = CreateTempFileName(folder.Path());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), folder.Path());
    EXPECT_EQ(a.filename().string().rfind("cv", 0), 0u);
    EXPECT_TRUE(fs::is_regular_file(a));
    EXPECT_EQ(fs::file_size(a), 0u);
    EXPECT_THROW(CreateTempFileName(folder / "missing"), std::exception);
}

TEST(FileUtils, JsonAndXml) {
    // The ordered type keeps insertion order, so the dump shows that b is replaced in its place,
    // turning from number to string, while c is appended.
    auto object = nlohmann::ordered_json::parse(R"({"b":1,"a":"x"})");
    SetJsonStringPair(object, "c", "new");
    SetJsonStringPair(object, "b", "2");
    EXPECT_EQ(object.dump(), R"({"b":"2","a":"x","c":"new"})");

    EXPECT_EQ(VarToIntDefault(nullptr, 7), 7);
    EXPECT_EQ(VarToIntDefault(42, 7), 42);
    EXPECT_EQ(VarToIntDefault(" -3 ", 7), -3);
    EXPECT_EQ(VarToIntDefault(true, 7), 1);
    // The default stands in for null only; a value that cannot be converted throws instead of
    // turning into 7.
    EXPECT_THROW(VarToIntDefault("x", 7), EConvertError);
    EXPECT_THROW(VarToIntDefault(nlohmann::json::array(), 7), EConvertError);
    EXPECT_THROW(VarToIntDefault(1.5, 7), EConvertError);

    const auto document = ParseXmlDocument(R"(<ServerOptions Port="1"><x/></ServerOptions>)");
    EXPECT_EQ(document->document_element().attribute("Port").as_int(), 1);
    EXPECT_THROW(ParseXmlDocument("<a><b></a>"), Exception);
    EXPECT_THROW(ParseXmlDocument(""), Exception);

    // Depth is bounded; siblings and text are not depth.
    const auto nested = [](std::size_t levels, std::string_view inner) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) {
            text += "<e>";
        }
        text += inner;
        for (std::size_t i = 0; i < levels; ++i) {
            // Each s element sits beside the e just closed, so a depth count that did not fall
            // again on a closing tag would exceed the limit.
            text += "</e><s/>";
        }
        return text;
    };
    // The root r is a level too: with limit - 1 nested elements inside it, the depth is exactly
    // the limit.
    EXPECT_NO_THROW(ParseXmlDocument("<r>" + nested(kXmlDocumentDepthLimit - 1, "") + "</r>"));
    EXPECT_THROW(ParseXmlDocument("<r>" + nested(kXmlDocumentDepthLimit - 1, "t") + "</r>"),
                 Exception);
    EXPECT_THROW(ParseXmlDocument("<r>" + nested(100000, "") + "</r>"), Exception);
}

TEST(FileUtils, QRCodeImageMatchesTheCode) {
    const std::string text = "otpauth://totp/Corvane:alice?secret=JBFHX9CSUMMI2IFV&issuer=Corvane";
    const auto png = GenerateQRCodePng(text);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    EXPECT_EQ(image.width, 256u);
    EXPECT_EQ(image.height, 256u);
    // The format must be set before PNG_IMAGE_SIZE, which depends on it: gray takes one byte per
    // pixel, so 256 * 256 = 65536 bytes.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));

    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), QRcode_free);
    ASSERT_TRUE(code);
    // Four quiet modules on each side add eight to the width.
    const int modules = code->width + 8;
    // The centre pixel of every module, the quiet zone included.
    for (int my = 0; my < modules; ++my) {
        for (int mx = 0; mx < modules; ++mx) {
            // Multiplying before dividing keeps rounding from piling up across the image. With 41
            // modules, the first centre is 256 / 82 = 3 and the last 81 * 256 / 82 = 252.
            const int x = (2 * mx + 1) * 256 / (2 * modules);
            const int y = (2 * my + 1) * 256 / (2 * modules);
            const int cx = mx - 4;
            const int cy = my - 4;
            // The range checks come first, so quiet zone modules count as light without reading
            // outside data; the lowest bit of each byte marks a dark module.
            const bool dark = cx >= 0 && cy >= 0 && cx < code->width && cy < code->width &&
                              (code->data[cy * code->width + cx] & 1) != 0;
            ASSERT_EQ(pixels[static_cast<std::size_t>(y * 256 + x)], dark ? 0x00 : 0xFF)
                << "module " << mx << "," << my;
        }
    }
    // Nothing but black and white.
    for (const std::uint8_t p : pixels) {
        ASSERT_TRUE(p == 0x00 || p == 0xFF);
    }
    EXPECT_THROW(GenerateQRCodePng(""), Exception);
}

}  // namespace
}  // namespace cv::file_utils_test
