/*
 * Turns plain inputs into host names, temporary files, paths, cleaned or masked text, integers,
 * PNG bytes and XML trees. No function here calls another, so each can be changed by itself. The
 * temporary-file, QR and XML routines raise when the system or a library reports a failure.
 */
#include "server/core/file_utils.h"

#include <png.h>
#include <qrencode.h>
#include <unistd.h>

#include <cerrno>
#include <pugixml.hpp>

#include "common/model/object_xml.h"
#include "common/passfile/utils.h"
#include "platform/exceptions.h"
#include "platform/host_info.h"
#include "platform/syserror.h"
#include "platform/text.h"

namespace cv {

namespace fs = std::filesystem;

std::string GetDnsHostName() {
    return DnsHostName();
}

std::string GetHostServicePrincipalName(ComputerNameKind kind) {
    return "HOST/" +
           (kind == ComputerNameKind::DnsHostname ? DnsHostName() : FullyQualifiedDnsName());
}

fs::path CreateTempFileName(const fs::path& folder) {
    std::string pattern = (fs::absolute(folder) / "cvXXXXXX").string();
    // mkstemp writes the chosen name over the six X characters, so it needs a writable buffer, and
    // pattern holds the real name afterwards. It creates and opens the file in one step, which
    // keeps two callers from getting the same name.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        RaiseErrno(errno);
    }
    ::close(fd);
    // Only the descriptor is closed; the file stays on disk for the caller to use and delete.
    return pattern;
}

fs::path ResolveProgramPath(const fs::path& programFolder, std::string_view text) {
    const fs::path base = (fs::absolute(programFolder) / "").lexically_normal();
    if (text.empty()) {
        return base;
    }
    // Normalising works on the text alone, without looking at the disk: with base /opt/cv/, "../x"
    // gives /opt/x. An absolute text replaces the base.
    return (base / fs::path(text)).lexically_normal();
}

std::string SanitizeFileName(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (std::string_view("<>\\/:*?\"|").find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    return result;
}

std::string MaskEmailAddress(std::string_view text) {
    // Characters are code points; a byte that is not valid UTF-8 counts as one.
    std::vector<std::string_view> chars;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        char32_t cp = 0;
        if (!NextUTF8Char(text, pos, cp)) {
            // Sets the position one byte past the start whatever the failed read did to it, so the
            // loop advances on malformed input too.
            pos = start + 1;
        }
        chars.push_back(text.substr(start, pos - start));
    }
    if (chars.size() <= 7) {
        return std::string(text);
    }
    std::string result;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const bool masked = i >= 3 && i + 4 < chars.size() && chars[i] != "@";
        result += masked ? std::string_view("*") : chars[i];
    }
    return result;
}

bool IsLocalHost(std::string_view host) {
    return SameText(host, "localhost") || SameText(host, "127.0.0.1") ||
           SameText(host, "0:0:0:0:0:0:0:1");
}

std::int32_t VarToIntDefault(const nlohmann::json& value, std::int32_t defaultValue) {
    if (value.is_null()) {
        return defaultValue;
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        // An integer outside 32 bits, such as 3000000000, is not cut down but falls through to the
        // throw at the end.
        if (number >= INT32_MIN && number <= INT32_MAX) {
            return static_cast<std::int32_t>(number);
        }
    }
    if (value.is_string()) {
        return VarAsInteger(value.get_ref<const std::string&>(), defaultValue);
    }
    throw EConvertError("Could not convert variant of type (" + std::string(value.type_name()) +
                        ") into type (Integer)");
}

std::vector<std::uint8_t> GenerateQRCodePng(std::string_view text) {
    constexpr int kQuietZone = 4;
    constexpr int kSize = 256;
    // The library reads up to a terminating null, which a string_view does not promise; the copy
    // supplies it.
    const std::string input(text);
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), QRcode_free);
    if (!code) {
        throw Exception("Cannot make a QR code of the text.");
    }
    const int modules = code->width + 2 * kQuietZone;
    std::vector<std::uint8_t> pixels(kSize * kSize);
    for (int y = 0; y < kSize; ++y) {
        // Each pixel takes the module it falls in, shifted so that the quiet zone lies outside 0
        // to width - 1. A code 21 modules wide gives 29 with both margins: y = 35 yields row -1,
        // still white, and y = 36 yields row 0.
        const int row = y * modules / kSize - kQuietZone;
        for (int x = 0; x < kSize; ++x) {
            const int column = x * modules / kSize - kQuietZone;
            const bool dark = row >= 0 && row < code->width && column >= 0 &&
                              column < code->width &&
                              (code->data[row * code->width + column] & 1) != 0;
            pixels[static_cast<std::size_t>(y * kSize + x)] = dark ? 0x00 : 0xFF;
        }
    }

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSize;
    image.height = kSize;
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // Without a buffer the call only works out the size; the second call writes the bytes.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
        throw Exception(std::string("Cannot write the QR image: ") + image.message);
    }
    std::vector<std::uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr)) {
        throw Exception(std::string("Cannot write the QR image: ") + image.message);
    }
    png.resize(size);
    return png;
}

void SetJsonStringPair(nlohmann::ordered_json& object, std::string_view name,
                       std::string_view value) {
    // An ordered object appends new names at the end and holds no duplicates.
    object[std::string(name)] = std::string(value);
}

std::unique_ptr<pugi::xml_document> ParseXmlDocument(std::string_view text) {
    auto document = std::make_unique<pugi::xml_document>();
    // load_buffer copies the text, so the document stays valid after the view's memory is gone.
    const pugi::xml_parse_result result =
        document->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result) {
        throw Exception(std::string("XML document is not well-formed: ") + result.description() +
                        " at offset " + std::to_string(result.offset) + ".");
    }
    if (XmlNestsTooDeep(*document)) {
        throw Exception("XML document nests deeper than " + std::to_string(kXmlDocumentDepthLimit) +
                        " levels.");
    }
    return document;
}

}  // namespace cv
