/*
 * Checks one-time codes against published vectors, against the class's own step window and against
 * the oathtool program. A code depends on a secret and a 30-second step, so the tests that compute
 * codes freeze the clock through At. Base32 gets its own vectors because secrets are given in that
 * form. The last test starts oathtool through RunCommand and lets each side check the other's
 * code.
 */
#include "common/model/otpauth.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/required_tool.h"

namespace cv::otpauth_test {
namespace {

// Base32 of the RFC 6238 SHA-1 key "12345678901234567890".
constexpr std::string_view kRfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// The lambda holds its own copy of the time, so the returned object sees the same instant on each
// reading.
TcvOTPAuthenticator At(std::int64_t unixTime) {
    return TcvOTPAuthenticator([unixTime] { return unixTime; });
}

TEST(OTP, MatchesRfc6238Sha1Vectors) {
    // Codes are compared as text, so the leading zeros of "005924" count. The times 1111111109 and
    // 1111111111 are two seconds apart but lie in steps 37037036 and 37037037, which pins the step
    // boundary; 20000000000 needs more than 32 bits.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
        {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
    };
    const TcvOTPAuthenticator otp;
    for (const auto& [time, code] : cases) {
        EXPECT_EQ(otp.GetOTP(kRfcSecret, time / 30), code) << time;
        // The same through the clock.
        EXPECT_EQ(At(time).GetOTP(kRfcSecret), code) << time;
    }
}

TEST(OTP, GetOTPIgnoresBlanksAndLetterCase) {
    const TcvOTPAuthenticator otp = At(59);
    EXPECT_EQ(otp.GetOTP("gezd gnbv gy3t qojq gezd gnbv gy3t qojq "), "287082");
    // An empty secret gives empty text instead of a code or an exception.
    EXPECT_EQ(otp.GetOTP(""), "");
}

TEST(OTP, ValidateAcceptsExactlyTheWindow) {
    const std::int64_t now = 1'700'000'000;
    const std::int64_t step = now / 30;
    const TcvOTPAuthenticator otp = At(now);
    auto codeAt = [&](std::int64_t s) { return static_cast<int>(otp.CalculateOTP(kRfcSecret, s)); };

    EXPECT_TRUE(otp.ValidateTOPT(kRfcSecret, codeAt(step), 0));
    EXPECT_FALSE(otp.ValidateTOPT(kRfcSecret, codeAt(step + 1), 0));
    for (std::int64_t s = step - 3; s <= step + 3; ++s) {
        EXPECT_TRUE(otp.ValidateTOPT(kRfcSecret, codeAt(s), 3)) << s - step;
        // The result is the absolute step the code belongs to, not its distance from now.
        EXPECT_EQ(otp.MatchingStep(kRfcSecret, codeAt(s), 3), s);
    }
    EXPECT_FALSE(otp.ValidateTOPT(kRfcSecret, codeAt(step - 4), 3));
    EXPECT_FALSE(otp.ValidateTOPT(kRfcSecret, codeAt(step + 4), 3));
    // A negative window refuses even the current step's code.
    EXPECT_FALSE(otp.ValidateTOPT(kRfcSecret, codeAt(step), -1));
}

TEST(OTP, GeneratedSecretsUseTheAlphabetAndTheirLength) {
    // The length counts key bytes, and a Base32 character carries 5 bits: 5 bytes are 40 bits or 8
    // characters, 20 bytes are 160 bits or 32. Zero and negative lengths fall back to 20 bytes.
    for (const auto& [length, chars] : {std::pair{0, 32u}, {-1, 32u}, {5, 8u}, {20, 32u}}) {
        const std::string secret = TcvOTPAuthenticator::GenerateOTPSecret(length);
        EXPECT_EQ(secret.size(), chars) << length;
        EXPECT_EQ(secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
        // The shared key is itself made of alphabet characters.
        const std::string key = TcvOTPAuthenticator::Base32Decode(secret);
        EXPECT_EQ(key.size(), length > 0 ? static_cast<std::size_t>(length) : 20u);
        EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
    }
    EXPECT_NE(TcvOTPAuthenticator::GenerateOTPSecret(), TcvOTPAuthenticator::GenerateOTPSecret());
}

// RFC 4648 vectors: 1..4 bytes in the last group give 6, 4, 3 and 1 "=".
TEST(OTP, Base32MatchesRfc4648) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "MY======"},
        {"fo", "MZXQ===="},
        {"foo", "MZXW6==="},
        {"foob", "MZXW6YQ="},
        {"fooba", "MZXW6YTB"},
        {"foobar", "MZXW6YTBOI======"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(TcvOTPAuthenticator::Base32Encode(plain), encoded);
        EXPECT_EQ(TcvOTPAuthenticator::Base32Decode(encoded), plain);
    }
    // Characters outside the alphabet are skipped.
    EXPECT_EQ(TcvOTPAuthenticator::Base32Decode("mz xw-6y.tb 0189"), "fooba");
}

// Runs a command and returns its exit status and first line of output.
std::pair<int, std::string> RunCommand(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return {-1, ""};
    }
    std::array<char, 128> line{};
    std::string out;
    if (std::fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr) {
        out = line.data();
        if (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
    }
    // release() takes the pipe from the unique_ptr, so that pclose runs once and its status can be
    // read here. A command that did not exit normally gives -1.
    const int status = pclose(pipe.release());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(OTP, AgreesWithOathtoolBothWays) {
    if (RunCommand("command -v oathtool >/dev/null 2>&1").first != 0) {
        CV_TOOL_MISSING("oathtool is not installed");
    }
    // Only alphabet characters, so the secret is safe on a command line.
    const std::string secret = TcvOTPAuthenticator::GenerateOTPSecret();
    // The first time is exactly the start of step 41152263; the second is 5 seconds into step
    // 56666667.
    for (const std::int64_t now : {std::int64_t{1'234'567'890}, std::int64_t{1'700'000'015}}) {
        const TcvOTPAuthenticator otp = At(now);
        const std::string base =
            "oathtool --totp -w 0 -b " + secret + " -N @" + std::to_string(now) + " ";

        const std::string ours = otp.GetOTP(secret);
        // Given a code as its last argument, oathtool checks it and reports a match by exit status
        // 0. Window 0 leaves no neighbouring step that could hide a difference.
        EXPECT_EQ(RunCommand(base + ours + " 2>/dev/null").first, 0) << "oathtool refused " << ours;

        const auto [status, theirs] = RunCommand(base + "2>/dev/null");
        ASSERT_EQ(status, 0);
        ASSERT_EQ(theirs.size(), 6u);
        // stoi drops leading zeros, so the code is compared as a number; the size check above
        // keeps empty text away from it.
        EXPECT_TRUE(otp.ValidateTOPT(secret, std::stoi(theirs), 0)) << "we refused " << theirs;
    }
}

}  // namespace
}  // namespace cv::otpauth_test
