// What the console says about itself at sign-in, as the server reads it.

#include "common/wire/client_description.h"

#include <gtest/gtest.h>

namespace cv::client_description_test {
namespace {

TEST(ClientDescription, WhatIsWrittenReadsBackAndShowsJoined) {
    const ClientDescription console{.version = "18.0.0", .platform = "console", .description = {}};
    EXPECT_EQ(EncodeClientDescription(console), R"({"version":"18.0.0","platform":"console"})");
    const ClientDescription back = DecodeClientDescription(EncodeClientDescription(console));
    EXPECT_EQ(back.version, console.version);
    EXPECT_EQ(back.platform, console.platform);
    EXPECT_FALSE(back.description.has_value());
    EXPECT_EQ(ClientDescriptionText(back), "18.0.0/console");
}

TEST(ClientDescription, OtherClientsMembersAndNonObjects) {
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"({"platform":"p","version":"v","x":1})", "v/p"},
        {R"({"description":"d"})", "d"},
        {R"({"version":"","platform":"p"})", "/p"},
        {R"({"version":18,"platform":null})", "18/null"},
        {"{}", ""},
        {"[]", ""},
        {"not json", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClientDescriptionText(DecodeClientDescription(c.json)), c.text) << c.json;
    }
}

}  // namespace
}  // namespace cv::client_description_test
