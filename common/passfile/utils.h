#pragma once
// Small routines shared by the file formats, the object model and the console:
// identifiers, XML text escaping, the rights letters, URL comparison, display
// grouping of card numbers and IBANs, the e-mail syntax check and typed readers
// of values that may be absent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/exceptions.h"
#include "platform/utf8.h"

namespace cv {

// The declaration that starts the system's own XML documents.
inline constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="utf-8"?>)";

// A text that does not convert to the type asked for.
class EConvertError : public Exception {
  public:
    explicit EConvertError(const std::string& message) : Exception(message) {}
};

// A new random (version 4) GUID as 36 upper-case characters in 8-4-4-4-12
// grouping, without braces. The bytes come from the CSPRNG; a failure raises,
// since these texts also serve as secrets and salts.
std::string GenerateGUID();
// The same; kept as a name of its own for the callers that ask the system's
// class-identifier generator.
std::string NewGUIDString();

// Trims leading and trailing spaces and control characters, then replaces
// "&", "<", ">", "'" and '"' by their entities ("&" first).
std::string EscapeXML(std::string_view text);
// The five entities only, without trimming.
std::string EscapeXMLEntities(std::string_view text);
// The text without leading and trailing characters up to the space (U+0020).
std::string_view TrimText(std::string_view text) noexcept;
// The 15 rights letters of a rights word when it holds the right to use the
// database (0x2000), else the empty text.
std::string RightsToStr(std::uint32_t rights);

// The URL without its scheme, its "www." prefix and its query or fragment.
std::string NormalizeURL(std::string_view url);
// Both URLs normalised and compared without regard to the case of A to Z.
bool SameURL(std::string_view a, std::string_view b);

// Spaces removed; up to 19 (card) or 34 (IBAN) characters are grouped by four
// with single spaces, longer texts are left without spaces.
std::string FormatCardNumber(std::string_view text);
std::string FormatIBAN(std::string_view text);

// Syntax check of an e-mail address (local part, "@", a domain of at least two
// labels); no list of known top-level domains.
bool IsValidEmail(std::string_view text);

// A value read from an XML document that may be absent.
using TOptionalValue = std::optional<std::string_view>;

std::string VarAsString(const TOptionalValue& value, std::string_view defaultValue);
// "true"/"false" in any letter case, or an integer (0 is false); other text
// raises EConvertError.
bool VarAsBoolean(const TOptionalValue& value, bool defaultValue);
// A decimal 32-bit integer, surrounding blanks allowed; other text raises
// EConvertError.
std::int32_t VarAsInteger(const TOptionalValue& value, std::int32_t defaultValue);
// A number with "," as decimal separator; the default when the text is not one.
double VarAsFloat(const TOptionalValue& value, double defaultValue);

}  // namespace cv
