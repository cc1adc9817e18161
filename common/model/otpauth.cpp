/*
 * Computes and checks time-based one-time passwords and converts text to and from Base32. A secret
 * is decoded to key bytes, HMAC-SHA-1 is taken over the time step with that key, and the result is
 * cut down to a number below one million. GetOTP turns that number into text, while MatchingStep
 * compares it with a token for the steps around the current one. The object's only state is its
 * clock, read through CurrentStep, so a fixed clock gives repeatable results.
 */
#include "common/model/otpauth.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <ctime>

#include "platform/exceptions.h"
#include "platform/random.h"
#include "platform/secure.h"

namespace cv {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::uint32_t kModulus = 1'000'000;  // 10 ^ Digits

std::int64_t SystemTime() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Maps both letter cases to 0..25 and '2'..'7' to 26..31. Everything else, including the digits 0,
// 1, 8 and 9, gives -1, which DecodeBase32 skips.
int AlphabetIndex(char c) noexcept {
    if (c >= 'a' && c <= 'z') {
        return c - 'a';
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= '2' && c <= '7') {
        return 26 + (c - '2');
    }
    return -1;
}

SecureBytes DecodeBase32(std::string_view text) {
    SecureBytes out;
    out.reserve(text.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int index = AlphabetIndex(c);
        if (index < 0) {
            continue;
        }
        // At most 7 bits are left over from before, so 12 bits hold them and the 5 new ones; the
        // mask cuts off bits already written. "MY" gives 12 and 24, making the buffer 408 with 10
        // bits: 408 >> 2 is 102, the letter f, and the last 2 bits are dropped.
        buffer = (buffer << 5 | static_cast<std::uint32_t>(index)) & 0xFFF;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    return out;
}

}  // namespace

TcvOTPAuthenticator::TcvOTPAuthenticator(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(SystemTime)) {}

// Time 59 gives step 1, times -1 and -30 both give step -1, and -31 gives step -2.
std::int64_t TcvOTPAuthenticator::CurrentStep() const {
    const std::int64_t now = clock_();
    // Floor division, so that a time before 1970 does not round towards zero.
    return now >= 0 ? now / Period : -((-now + Period - 1) / Period);
}

std::uint32_t TcvOTPAuthenticator::CalculateOTP(std::string_view secret,
                                                std::int64_t counter) const {
    const std::int64_t step = counter == -1 ? CurrentStep() : counter;
    const SecureBytes key = DecodeBase32(secret);
    std::array<std::uint8_t, 8> message;
    const auto value = static_cast<std::uint64_t>(step);
    // The highest byte goes first, whatever the byte order of the machine: step 1 becomes seven
    // zero bytes followed by a 1.
    for (std::size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    }
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> h{};
    unsigned int size = 0;
    // The data() of an empty key may be null; this byte gives HMAC a valid pointer while the
    // length stays 0.
    static constexpr std::uint8_t kNoKey = 0;
    const void* keyData = key.empty() ? &kNoKey : static_cast<const void*>(key.data());
    if (HMAC(EVP_sha1(), keyData, static_cast<int>(key.size()), message.data(), message.size(),
             h.data(), &size) == nullptr ||
        size != 20) {
        throw Exception("HMAC-SHA-1 failed.");
    }
    // The low four bits of the last byte pick a start from 0 to 15, so the four bytes read end at
    // index 18 at the latest. A last byte of 0x5A gives 10. The mask 0x7F then clears the top bit,
    // leaving a 31-bit number.
    const unsigned offset = h[19] & 0x0F;
    const std::uint32_t code = (std::uint32_t{h[offset]} & 0x7F) << 24 |
                               std::uint32_t{h[offset + 1]} << 16 |
                               std::uint32_t{h[offset + 2]} << 8 | std::uint32_t{h[offset + 3]};
    SecureZero(h.data(), h.size());
    // Leading zeros are lost here: 1234007081 becomes 7081, which GetOTP writes as "007081".
    return code % kModulus;
}

std::string TcvOTPAuthenticator::GetOTP(std::string_view secret, std::int64_t counter) const {
    if (secret.empty()) {
        return {};
    }
    SecureString compact;
    for (const char c : secret) {
        if (c != ' ' && c != '\t') {
            compact += c;
        }
    }
    std::uint32_t code = CalculateOTP(compact, counter);
    std::string text(Digits, '0');
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        *it = static_cast<char>('0' + code % 10);
        code /= 10;
    }
    return text;
}

std::optional<std::int64_t> TcvOTPAuthenticator::MatchingStep(std::string_view secret, int token,
                                                              int delta) const {
    // Refuses a token that cannot be a six-digit code before any HMAC is computed, and makes the
    // cast to unsigned in the loop exact.
    if (delta < 0 || token < 0 || static_cast<std::uint32_t>(token) >= kModulus) {
        return std::nullopt;
    }
    // Read once, so the bounds cannot move during the search: step 100 with delta 1 tries 99, 100
    // and 101.
    const std::int64_t step = CurrentStep();
    for (std::int64_t c = step - delta; c <= step + delta; ++c) {
        if (CalculateOTP(secret, c) == static_cast<std::uint32_t>(token)) {
            return c;
        }
    }
    return std::nullopt;
}

bool TcvOTPAuthenticator::ValidateTOPT(std::string_view secret, int token, int delta) const {
    return MatchingStep(secret, token, delta).has_value();
}

std::string TcvOTPAuthenticator::GenerateOTPSecret(int length) {
    const std::size_t n = static_cast<std::size_t>(length > 0 ? length : SecretLength);
    SecureBytes draw(n);
    RandomBytes(draw);
    SecureString chars(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // 256 is a multiple of 32, so the low five bits are uniform.
        chars[i] = kAlphabet[draw[i] & 0x1F];
    }
    // The random characters are encoded once more, so the characters themselves become the HMAC
    // key after decoding. The default 20 carry 5 random bits each, 100 in all, and give 32 Base32
    // characters without padding.
    return Base32Encode(chars);
}

std::string TcvOTPAuthenticator::Base32Encode(std::string_view text) {
    // Padding characters for a last group of 1..4 bytes.
    static constexpr std::array<std::size_t, 5> kPad = {0, 6, 4, 3, 1};
    std::string out;
    out.reserve((text.size() + 4) / 5 * 8);
    for (std::size_t i = 0; i < text.size(); i += 5) {
        const std::size_t real = std::min<std::size_t>(5, text.size() - i);
        std::uint64_t group = 0;
        for (std::size_t k = 0; k < 5; ++k) {
            // The cast keeps a byte from 0x80 up from spreading its sign into the higher bits;
            // bytes missing from the last group count as 0.
            group = group << 8 | (k < real ? static_cast<std::uint8_t>(text[i + k]) : 0U);
        }
        // A last group of one byte keeps two characters, so "f" becomes "MY======".
        const std::size_t chars = 8 - (real < 5 ? kPad[real] : 0);
        for (std::size_t k = 0; k < 8; ++k) {
            out += k < chars ? kAlphabet[(group >> (35 - 5 * k)) & 0x1F] : '=';
        }
    }
    return out;
}

// The result may contain zero bytes, so callers must go by its length.
std::string TcvOTPAuthenticator::Base32Decode(std::string_view text) {
    const SecureBytes bytes = DecodeBase32(text);
    return {bytes.begin(), bytes.end()};
}

}  // namespace cv
