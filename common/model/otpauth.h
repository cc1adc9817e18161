#pragma once
// Time-based one-time passwords (RFC 6238 over RFC 4226): HMAC-SHA-1, six
// digits, 30-second steps, secrets in Base32 (RFC 4648).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

class TcvOTPAuthenticator {
  public:
    // Seconds since 1970-01-01 UTC.
    using Clock = std::function<std::int64_t()>;

    static constexpr int SecretLength = 20;  // characters of a new secret
    static constexpr int Period = 30;        // seconds per time step
    static constexpr int Digits = 6;

    // The system clock unless another is given (tests).
    explicit TcvOTPAuthenticator(Clock clock = {});

    // The current time step.
    std::int64_t CurrentStep() const;

    // The code of a time step; -1 means the current one.
    std::uint32_t CalculateOTP(std::string_view secret, std::int64_t counter = -1) const;
    // Six digits with leading zeros; blanks in the secret are ignored; the
    // empty secret gives the empty text.
    std::string GetOTP(std::string_view secret, std::int64_t counter = -1) const;
    // True when the token is the code of a step within delta of the current one.
    bool ValidateTOPT(std::string_view secret, int token, int delta) const;
    // The step whose code the token is, searched from the oldest step of the
    // window up; lets a caller refuse a step it has already accepted.
    std::optional<std::int64_t> MatchingStep(std::string_view secret, int token, int delta) const;

    // A new secret of length characters (the default when length <= 0), drawn
    // from the cryptographic generator, written in Base32.
    static std::string GenerateOTPSecret(int length = 0);

    static std::string Base32Encode(std::string_view text);
    // Letter case is ignored; characters outside the alphabet ("=" padding,
    // blanks, ...) are skipped; left-over bits are dropped.
    static std::string Base32Decode(std::string_view text);

  private:
    Clock clock_;
};

}  // namespace cv
