#pragma once
// Server routines for names of the computer, temporary files, paths against
// the program folder, file-name and e-mail masking, local-host detection, QR
// images and JSON and XML documents. Each is stateless.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/object_xml.h"

namespace pugi {
class xml_document;
}

namespace cv {

// The computer's DNS host name; the default of the ServerName setting.
std::string GetDnsHostName();

enum class ComputerNameKind { DnsHostname, DnsFullyQualified };
// "HOST/" followed by the computer's name of that kind.
std::string GetHostServicePrincipalName(ComputerNameKind kind);

// Creates a new, empty, uniquely named file (mode 0600) with the prefix "cv"
// in the folder and returns its full name. Raises when it cannot.
std::filesystem::path CreateTempFileName(const std::filesystem::path& folder);

// The program folder (with a trailing separator) for an empty text; else the
// text as a full path, a relative one taken against the program folder.
std::filesystem::path ResolveProgramPath(const std::filesystem::path& programFolder,
                                         std::string_view text);

// Each of < > \ / : * ? " | replaced by an underscore.
std::string SanitizeFileName(std::string_view text);

// Every character from the fourth to the fifth-last becomes "*" unless it is
// "@"; texts of 7 characters or fewer stay as they are.
std::string MaskEmailAddress(std::string_view text);

// True for "localhost", "127.0.0.1" and "0:0:0:0:0:0:0:1", without regard to
// letter case. Peer addresses are written in that full IPv6 form.
bool IsLocalHost(std::string_view host);

// The value as an integer (numbers, Booleans, decimal text), the default when
// it is null. Raises EConvertError for other values.
std::int32_t VarToIntDefault(const nlohmann::json& value, std::int32_t defaultValue);

// The QR code of the text (automatic mode, quiet zone of 4 modules, one
// pixel a module, black on white) stretched to a 256 x 256 image, as PNG.
std::vector<std::uint8_t> GenerateQRCodePng(std::string_view text);

// Replaces the value of the pair with that name (exact comparison) by the
// string, or appends the pair at the end of the object.
void SetJsonStringPair(nlohmann::ordered_json& object, std::string_view name,
                       std::string_view value);

// The XML text as a document; raises Exception for malformed XML and for
// nodes nested kXmlDocumentDepthLimit deep or deeper.
std::unique_ptr<pugi::xml_document> ParseXmlDocument(std::string_view text);

}  // namespace cv
