#pragma once
// The access tokens of the web-client API: JSON Web Tokens signed with
// HMAC-SHA-256 under the server's random secret. Only HS256 is accepted, the
// expiry is always enforced, and a signed-out token stays refused until it
// would have expired anyway.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace cv {

// How long a token is valid and how long a signed-in user may stay idle.
inline constexpr std::int64_t kRestTokenSeconds = 10 * 60;

// What a verified token says.
struct RestTokenClaims {
    std::string subject;  // the user's ID
    std::string id;       // "jti": names this one token for the deny list
    std::int64_t expires = 0;
};

class RestTokens {
  public:
    // A new token for the user, issued at `now` (seconds since 1970, UTC):
    // claims iss, iat, exp, sub and jti (128 random bits).
    static std::string Issue(std::string_view userId, std::string_view secret, std::int64_t now);

    // The claims of a token with a valid HS256 signature under the secret
    // that has not expired at `now` and was not revoked. Raises Exception
    // with the text a client sees: "Invalid access token." for anything
    // malformed, another algorithm or a wrong signature, "Access token
    // expired." once exp has passed or the token was revoked.
    RestTokenClaims Verify(std::string_view token, std::string_view secret, std::int64_t now) const;

    // Refuses the token from now on; the entry goes once it would have
    // expired.
    void Revoke(const RestTokenClaims& claims, std::int64_t now);
    std::size_t RevokedCount() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::int64_t, std::less<>> revoked_;  // jti -> exp
};

}  // namespace cv
