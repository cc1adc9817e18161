/*
 * Builds and checks the signed access tokens of REST clients. Issue joins the encoded header and
 * claims with a dot and appends their signature. Verify recomputes that signature over the
 * received text before it reads a claim, then applies the expiry and the deny list. Only the deny
 * list is shared state: Revoke writes it and Verify reads it, both under the mutex, while Issue is
 * static and touches none of it.
 */
#include "server/rest/rest_tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <nlohmann/json.hpp>

#include "common/oidc/jose.h"
#include "platform/exceptions.h"
#include "platform/random.h"

namespace cv {

namespace {

constexpr std::string_view kInvalidToken = "Invalid access token.";
constexpr std::string_view kExpiredToken = "Access token expired.";

// Returns the raw MAC, 32 bytes for SHA-256, cut from the larger buffer by the size HMAC reports.
// Issue encodes it; Verify compares it with the decoded signature.
std::string TokenSignature(std::string_view input, std::string_view secret) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac.data(),
             &size) == nullptr) {
        throw Exception("HMAC-SHA-256 failed.");
    }
    return std::string(reinterpret_cast<const char*>(mac.data()), size);
}

std::string RandomTokenId() {
    std::array<std::uint8_t, 16> bytes{};
    RandomBytes(bytes);
    return jose::Base64UrlEncode(std::span<const std::uint8_t>(bytes));
}

}  // namespace

std::string RestTokens::Issue(std::string_view userId, std::string_view secret, std::int64_t now) {
    if (secret.empty()) {
        throw Exception("No token secret is set.");
    }
    const nlohmann::ordered_json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    // With `now` at 1000, exp is 1600. Subject and issuer are both the user's ID.
    const nlohmann::ordered_json claims = {{"iss", userId},
                                           {"iat", now},
                                           {"exp", now + kRestTokenSeconds},
                                           {"sub", userId},
                                           {"jti", RandomTokenId()}};
    std::string input = jose::Base64UrlEncode(header.dump());
    input += '.';
    input += jose::Base64UrlEncode(claims.dump());
    const std::string signature = TokenSignature(input, secret);
    return input + "." + jose::Base64UrlEncode(signature);
}

RestTokenClaims RestTokens::Verify(std::string_view token, std::string_view secret,
                                   std::int64_t now) const {
    RestTokenClaims result;
    try {
        const jose::CompactJws jws = jose::ParseCompactJws(token);
        // Only our own algorithm: a token never chooses how it is checked.
        if (jws.Algorithm() != "HS256" || secret.empty()) {
            throw Exception(std::string(kInvalidToken));
        }
        const std::string expected = TokenSignature(jws.signingInput, secret);
        // The sizes must agree first, because CRYPTO_memcmp reads expected.size() bytes from both
        // buffers.
        if (expected.size() != jws.signature.size() ||
            CRYPTO_memcmp(expected.data(), jws.signature.data(), expected.size()) != 0) {
            throw Exception(std::string(kInvalidToken));
        }
        const auto sub = jws.claims.find("sub");
        const auto exp = jws.claims.find("exp");
        const auto jti = jws.claims.find("jti");
        // A correct signature does not prove the claims' shape, so presence and type are checked
        // before the conversions below.
        if (sub == jws.claims.end() || !sub->is_string() || exp == jws.claims.end() ||
            !exp->is_number_integer() || jti == jws.claims.end() || !jti->is_string()) {
            throw Exception(std::string(kInvalidToken));
        }
        result.subject = sub->get<std::string>();
        result.expires = exp->get<std::int64_t>();
        result.id = jti->get<std::string>();
    } catch (const jose::EJoseError&) {
        throw Exception(std::string(kInvalidToken));
    } catch (const nlohmann::json::exception&) {
        throw Exception(std::string(kInvalidToken));
    }
    // A token is already expired in the second its exp names: exp 1600 fails at 1600 and passes at
    // 1599.
    if (result.expires <= now) {
        throw Exception(std::string(kExpiredToken));
    }
    const std::lock_guard lock(mutex_);
    if (revoked_.contains(result.id)) {
        throw Exception(std::string(kExpiredToken));
    }
    return result;
}

void RestTokens::Revoke(const RestTokenClaims& claims, std::int64_t now) {
    const std::lock_guard lock(mutex_);
    // Each revocation first drops entries whose exp has passed. Verify refuses those tokens by
    // expiry, using the same comparison, so the list stays small without a timer.
    std::erase_if(revoked_, [now](const auto& entry) { return entry.second <= now; });
    revoked_.insert_or_assign(claims.id, claims.expires);
}

std::size_t RestTokens::RevokedCount() const {
    const std::lock_guard lock(mutex_);
    return revoked_.size();
}

}  // namespace cv
