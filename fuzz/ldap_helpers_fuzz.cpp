// Feeds arbitrary bytes to the directory helpers that take text from
// outside: the directory path reader, the filter escapes, the domain part of
// a distinguished name and the hex forms of binary values. What must hold:
// a parsed path written out again parses to the same parts; an escaped
// filter value holds no unescaped metacharacter and unescapes to the input;
// the domain part of a name is its own domain part; hex round trips.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/directory/ads_path.h"
#include "common/directory/ads_utils.h"
#include "common/directory/directory.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The filter value an escaped text stands for; traps on a metacharacter
// that stands unescaped or an escape that is not two hex digits.
std::string Unescape(std::string_view escaped) {
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c == '*' || c == '(' || c == ')' || c == '\0') {
            __builtin_trap();
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 2 >= escaped.size()) {
            __builtin_trap();
        }
        const int high = HexValue(escaped[i + 1]);
        const int low = HexValue(escaped[i + 2]);
        if (high < 0 || low < 0) {
            __builtin_trap();
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string WritePath(const cv::AdsPath& path) {
    std::string text = path.provider == cv::AdsProvider::GlobalCatalog ? "GC://" : "LDAP://";
    // Always with the server part, empty or not: a name may itself look
    // like one.
    text += path.host;
    if (path.port != 0) {
        text += ':' + std::to_string(path.port);
    }
    text += '/';
    switch (path.target) {
        case cv::AdsTarget::RootDse:
            return text + "RootDSE";
        case cv::AdsTarget::Guid:
            return text + "<GUID=" + path.guid + ">";
        case cv::AdsTarget::WellKnownGuid:
            return text + "<WKGUID=" + path.guid + "," + path.dn + ">";
        case cv::AdsTarget::DistinguishedName:
            break;
    }
    return text + path.dn;
}

bool SameParts(const cv::AdsPath& a, const cv::AdsPath& b) {
    return a.provider == b.provider && a.host == b.host && a.port == b.port &&
           a.target == b.target && a.dn == b.dn && a.guid == b.guid;
}

void CheckPath(std::string_view text) {
    cv::AdsPath path;
    try {
        path = cv::ParseAdsPath(text);
    } catch (const cv::EDirectory&) {
        return;
    }
    if (path.port < 0 || path.port > 65535 ||
        (path.target == cv::AdsTarget::Guid && path.guid.size() != 32)) {
        __builtin_trap();
    }
    // A bracketed address keeps its port apart from the host.
    if (const auto bracket = path.host.rfind(']');
        bracket != std::string::npos && path.host.find(':', bracket) != std::string::npos) {
        __builtin_trap();
    }
    cv::AdsPath again;
    try {
        again = cv::ParseAdsPath(WritePath(path));
    } catch (const cv::EDirectory&) {
        __builtin_trap();
    }
    if (!SameParts(path, again)) {
        __builtin_trap();
    }
}

void CheckEscapes(std::string_view text) {
    if (Unescape(cv::EscapeFilterValue(text)) != text) {
        __builtin_trap();
    }
    const std::string bytes = cv::EscapeFilterBytes(text);
    if (bytes.size() != text.size() * 3 || Unescape(bytes) != text) {
        __builtin_trap();
    }
}

void CheckDomain(std::string_view dn) {
    const std::string domain = cv::DomainDnOf(dn);
    if (domain.size() > dn.size() || cv::DomainDnOf(domain) != domain) {
        __builtin_trap();
    }
}

void CheckHex(std::string_view text) {
    const std::string hex = cv::OctetStringToHex(text);
    const auto back = cv::HexToOctets(hex);
    if (!back || *back != text) {
        __builtin_trap();
    }
    if (const auto octets = cv::HexToOctets(text)) {
        if (octets->size() * 2 != text.size() ||
            *cv::HexToOctets(cv::OctetStringToHex(*octets)) != *octets) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckPath(text);
    CheckEscapes(text);
    CheckDomain(text);
    CheckHex(text);
    return 0;
}
