/*
 * Splits a directory path into provider, server, port and target, and builds the prefix and GUID
 * forms of such paths. Parsing works from the left: the provider is cut off, then an optional
 * server part, and what remains is matched against the special forms or else taken as a name.
 * Every error is an EDirectory carrying the whole path, so a caller never gets a half-filled
 * result. No state is kept between calls.
 */
#include "common/directory/ads_path.h"

#include <cctype>
#include <charconv>

#include "common/directory/directory.h"

namespace cv {

namespace {

// The casts matter: std::tolower is undefined for a negative char, which a byte outside ASCII can
// be.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// The path serves only for the error. The result is upper case while OctetStringToHex writes lower
// case, so comparing the two must ignore case.
std::string CheckedGuid(std::string_view hex, std::string_view path) {
    if (hex.size() != 32) {
        throw EDirectory("dirPathBadGuid", {std::string(path)});
    }
    std::string out;
    for (const char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            throw EDirectory("dirPathBadGuid", {std::string(path)});
        }
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

AdsPath ParseAdsPath(std::string_view path) {
    AdsPath result;
    std::string_view rest;
    if (StartsWithNoCase(path, "LDAP://")) {
        rest = path.substr(7);
    } else if (StartsWithNoCase(path, "GC://")) {
        result.provider = AdsProvider::GlobalCatalog;
        rest = path.substr(5);
    } else {
        throw EDirectory("dirPathUnsupported", {std::string(path)});
    }
    // A server part comes before the first "/" and, unlike a name, holds no
    // "=" (a name may hold "/" in a value).
    const auto slash = rest.find('/');
    if (slash != std::string_view::npos && rest.substr(0, slash).find('=') == std::string::npos &&
        rest.substr(0, slash).find('<') == std::string::npos) {
        std::string_view server = rest.substr(0, slash);
        rest = rest.substr(slash + 1);
        // A bracketed IPv6 address holds colons of its own; after its
        // closing bracket only a port may follow.
        const auto bracket = server.rfind(']');
        auto colon = std::string_view::npos;
        if (bracket == std::string_view::npos) {
            colon = server.rfind(':');
        } else if (bracket + 1 < server.size()) {
            if (server[bracket + 1] != ':') {
                throw EDirectory("dirPathBadPort", {std::string(path)});
            }
            colon = bracket + 1;
        }
        // The host keeps its brackets: "[::1]:389" gives host "[::1]" and port 389, while "[::1]"
        // alone leaves the port at 0.
        if (colon != std::string_view::npos) {
            const auto digits = server.substr(colon + 1);
            int port = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), port);
            // The end test refuses "389x", and an empty number fails as well. Port 0 is refused
            // because 0 in the result stands for the default.
            if (error != std::errc() || end != digits.data() + digits.size() || port <= 0 ||
                port > 65535) {
                throw EDirectory("dirPathBadPort", {std::string(path)});
            }
            result.port = port;
            server = server.substr(0, colon);
        }
        result.host = server;
    }
    // The size test makes this an exact match; a longer text that starts the same way is read as a
    // name.
    if (StartsWithNoCase(rest, "RootDSE") && rest.size() == 7) {
        result.target = AdsTarget::RootDse;
    } else if (StartsWithNoCase(rest, "<GUID=") && rest.ends_with('>')) {
        result.target = AdsTarget::Guid;
        // Drops the 6 characters of "<GUID=" and the closing ">": 39 characters leave 32.
        result.guid = CheckedGuid(rest.substr(6, rest.size() - 7), path);
    } else if (StartsWithNoCase(rest, "<WKGUID=") && rest.ends_with('>')) {
        const std::string_view inner = rest.substr(8, rest.size() - 9);
        // The first comma ends the GUID; later ones belong to the name.
        const auto comma = inner.find(',');
        if (comma == std::string_view::npos) {
            throw EDirectory("dirPathBadGuid", {std::string(path)});
        }
        result.target = AdsTarget::WellKnownGuid;
        result.guid = CheckedGuid(inner.substr(0, comma), path);
        result.dn = inner.substr(comma + 1);
    } else {
        // The name is not checked and may be empty.
        result.dn = rest;
    }
    return result;
}

std::string_view AdsPrefix(int adProtocol) noexcept {
    return adProtocol == 1 ? "GC://" : "LDAP://";
}

std::string AdsGuidPath(std::string_view prefix, std::string_view guidHex) {
    std::string path(prefix);
    path += "<GUID=";
    path += guidHex;
    path += '>';
    return path;
}

}  // namespace cv
