/*
 * Checks how a variant holding nothing, a boolean, an integer or text converts to the other kinds,
 * and that a failed conversion throws.
 */
#include "common/passfile/variant.h"

#include <gtest/gtest.h>

#include "common/passfile/utils.h"

namespace cv::variant_test {
namespace {

// True converts to -1, not 1. Text is trimmed for the boolean and integer conversions, so " 0 "
// gives false and 0, but AsText returns it with its blanks.
TEST(Variant, Conversions) {
    const struct {
        TVariant value;
        bool asBool;
        std::int32_t asInt;
        const char* asText;
    } cases[] = {
        {TVariant(true), true, -1, "true"},         {TVariant(false), false, 0, "false"},
        {TVariant(std::int32_t{0}), false, 0, "0"}, {TVariant(std::int32_t{15}), true, 15, "15"},
        {TVariant("TRUE"), true, 0, "TRUE"},  // no number: the integer case is below
        {TVariant("10"), true, 10, "10"},           {TVariant(" 0 "), false, 0, " 0 "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.AsBoolean(), c.asBool) << c.asText;
        // The text "TRUE" has no integer value and would throw here, so the row skips this check.
        if (c.value.GetType() != TVariant::Type::Text || std::string(c.asText) != "TRUE") {
            EXPECT_EQ(c.value.AsInteger(), c.asInt) << c.asText;
        }
        EXPECT_EQ(c.value.AsText(), c.asText);
    }
    EXPECT_THROW(TVariant("TRUE").AsInteger(), EConvertError);
    EXPECT_THROW(TVariant("maybe").AsBoolean(), EConvertError);
    EXPECT_THROW(TVariant().AsBoolean(), EConvertError);
    EXPECT_THROW(TVariant().AsInteger(), EConvertError);
    // Null has an empty text although its boolean and integer conversions throw.
    EXPECT_EQ(TVariant().AsText(), "");
    EXPECT_TRUE(TVariant().IsNull());
    // Equality takes the type into account, even where both sides convert to the same integer.
    EXPECT_NE(TVariant("1"), TVariant(std::int32_t{1}));
}

}  // namespace
}  // namespace cv::variant_test
