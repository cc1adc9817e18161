// The server's facts before sign-in, as the server writes them and the
// console reads them.

#include "common/wire/server_hello.h"

#include <gtest/gtest.h>

namespace cv::server_hello_test {
namespace {

// The text is compared as a whole, so member order and number format are part of what is checked,
// not only the values that come back.
TEST(ServerHello, WhatTheServerWritesTheConsoleReadsBack) {
    const ServerHello sent{.serverVersion = "18.4.1",
                           .minClientVersion = "18.0.0",
                           .ipv = 1,
                           .sspiPackage = 2,
                           .sspiTarget = "HOST/vault.corp",
                           .mirrorAddress = "spare.corp",
                           .mirrorPort = 25019};
    const std::string text = EncodeServerHello(sent);
    // The mirror pair twice, numbers as texts.
    EXPECT_EQ(text, R"({"server_version":"18.4.1","min_client_version":"18.0.0","ipv":"1",)"
                    R"("sspi_package":"2","sspi_target":"HOST/vault.corp",)"
                    R"("mirror_address":"spare.corp","mirror_port":"25019",)"
                    R"("mirror_address":"spare.corp","mirror_port":"25019"})");
    // The reader has to cope with the repeated keys instead of refusing the object. Both copies
    // carry the same values, so it does not matter which one it keeps.
    const ServerHello read = DecodeServerHello(text);
    EXPECT_EQ(read.serverVersion, sent.serverVersion);
    EXPECT_EQ(read.minClientVersion, sent.minClientVersion);
    EXPECT_EQ(read.ipv, sent.ipv);
    EXPECT_EQ(read.sspiPackage, sent.sspiPackage);
    EXPECT_EQ(read.sspiTarget, sent.sspiTarget);
    EXPECT_EQ(read.mirrorAddress, sent.mirrorAddress);
    EXPECT_EQ(read.mirrorPort, sent.mirrorPort);

    // Without mirroring the pair is left out.
    ServerHello bare;
    bare.serverVersion = "18.4.1";
    const std::string plain = EncodeServerHello(bare);
    // A field that was never set leaves no key behind, neither an empty text nor a 0, and so it is
    // still unset after reading.
    EXPECT_EQ(plain, R"({"server_version":"18.4.1"})");
    EXPECT_FALSE(DecodeServerHello(plain).mirrorAddress);
}

// Unlike the mirror settings, this text is never refused: what does not fit is left unset and
// nothing is thrown, since an exception would fail the test.
TEST(ServerHello, ForeignValuesStayUnset) {
    struct Case {
        const char* text;
        bool packageSet;
        bool versionSet;
    };
    // The package is taken as the number 1 here and as the text 2 above, but 3 is left out like a
    // word or a negative number. The last value, 2 to the power of 64 less 1, must not be cut down
    // to something that fits. A version counts only as text, so the number 18 leaves it unset.
    const Case cases[] = {
        {"", false, false},
        {"[1]", false, false},
        {R"({"sspi_package":1,"server_version":"18.0.0"})", true, true},
        {R"({"sspi_package":"3","server_version":18})", false, false},
        {R"({"sspi_package":"x"})", false, false},
        {R"({"sspi_package":-1})", false, false},
        {R"({"sspi_package":18446744073709551615})", false, false},
    };
    for (const Case& c : cases) {
        const ServerHello read = DecodeServerHello(c.text);
        EXPECT_EQ(read.sspiPackage.has_value(), c.packageSet) << c.text;
        EXPECT_EQ(read.serverVersion.has_value(), c.versionSet) << c.text;
    }
}

}  // namespace
}  // namespace cv::server_hello_test
