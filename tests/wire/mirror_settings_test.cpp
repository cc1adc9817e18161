// The mirror settings as both programs write and read them.

#include "common/wire/mirror_settings.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"

namespace cv::mirror_settings_test {
namespace {

TEST(MirrorSettingsJson, NumbersAsNumbersOrTextsAndMissingValuesKept) {
    // A number is accepted in both forms: principal_port comes as text, mirror_role and
    // mirror_port as plain numbers.
    const MirrorSettings values =
        DecodeMirrorSettings(R"({"mirror_role":1,"principal_address":"a","principal_port":"25018",)"
                             R"("mirror_address":"m.example","mirror_port":25019})");
    EXPECT_EQ(values.mirrorRole, 1);
    EXPECT_EQ(values.principalAddress, "a");
    EXPECT_EQ(values.principalPort, 25018);
    EXPECT_EQ(values.mirrorAddress, "m.example");
    EXPECT_EQ(values.mirrorPort, 25019);

    const MirrorSettings partial = DecodeMirrorSettings(R"({"mirror_role":"2"})");
    EXPECT_EQ(partial.mirrorRole, 2);
    // A key that is absent leaves its field without a value, which the reader can tell apart from
    // a port of 0.
    EXPECT_FALSE(partial.mirrorPort.has_value());

    // The refused texts are an empty one, an array in place of an object, a port above 65535, a
    // role that is no number and an address that is no text.
    for (const char* bad : {"", "[]", R"({"mirror_port":70000})", R"({"mirror_role":"x"})",
                            R"({"mirror_address":5})"}) {
        EXPECT_THROW(DecodeMirrorSettings(bad), EOSError) << bad;
    }
}

// What one program writes, the other reads back whole; a value left out stays
// out, so that a change keeps the one in force.
TEST(MirrorSettingsJson, WhatIsWrittenReadsBackTheSame) {
    // The empty address and the port 0 are set values, not missing ones. They have to appear in
    // the text and come back as set, or the reader would take them for values left out.
    const MirrorSettings full{.mirrorRole = 2,
                              .principalAddress = "vault.example",
                              .principalPort = 25018,
                              .mirrorAddress = "",
                              .mirrorPort = 0};
    EXPECT_EQ(EncodeMirrorSettings(full),
              R"({"mirror_role":"2","principal_address":"vault.example","principal_port":"25018",)"
              R"("mirror_address":"","mirror_port":"0"})");
    const MirrorSettings back = DecodeMirrorSettings(EncodeMirrorSettings(full));
    EXPECT_EQ(back.mirrorRole, full.mirrorRole);
    EXPECT_EQ(back.principalAddress, full.principalAddress);
    EXPECT_EQ(back.principalPort, full.principalPort);
    EXPECT_EQ(back.mirrorAddress, full.mirrorAddress);
    EXPECT_EQ(back.mirrorPort, full.mirrorPort);

    MirrorSettings partial;
    partial.principalPort = 25016;
    // One set field gives a text with one key. Writing the others as empty or 0 would turn them
    // into set values for the reader.
    EXPECT_EQ(EncodeMirrorSettings(partial), R"({"principal_port":"25016"})");
    const MirrorSettings partialBack = DecodeMirrorSettings(EncodeMirrorSettings(partial));
    EXPECT_EQ(partialBack.principalPort, 25016);
    EXPECT_FALSE(partialBack.mirrorRole || partialBack.principalAddress ||
                 partialBack.mirrorAddress || partialBack.mirrorPort);
    // A number beyond 32 bits is refused, not wrapped.
    EXPECT_THROW(DecodeMirrorSettings(R"({"mirror_role":18446744073709551615})"), EOSError);
}

}  // namespace
}  // namespace cv::mirror_settings_test
