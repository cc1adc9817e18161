// Outside JSON: nesting and size are bounded before the parser runs, and
// what lies beyond the bounds fails the way malformed text does.

#include "common/passfile/outside_json.h"

#include <gtest/gtest.h>

#include <string>

namespace cv::outside_json_test {
namespace {

std::string Nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(OutsideJson, NestingIsBoundedOutsideStringsOnly) {
    const std::size_t limit = kOutsideJsonDepthLimit;
    const std::string objects = [&] {
        std::string text;
        for (std::size_t i = 0; i < limit; ++i) {
            text += "{\"a\":";
        }
        return text + "1" + std::string(limit, '}');
    }();
    const struct {
        std::string text;
        bool within;
    } cases[] = {
        {Nested(limit), true},
        {objects, true},
        {Nested(limit + 1), false},
        {"{\"a\":" + Nested(limit) + "}", false},
        // Closed levels do not add up.
        {"[" + Nested(limit - 1) + "," + Nested(limit - 1) + "]", true},
        // Brackets in strings, escaped quotes too, are text.
        {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
        {"[\"\\\\\"," + Nested(limit) + "]", false},
        // Deep but broken: refused all the same.
        {std::string(100000, '['), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(WithinJsonBounds(c.text), c.within);
        if (c.within) {
            EXPECT_NO_THROW(ParseOutsideJson(c.text));
            EXPECT_FALSE(ParseOutsideJson(c.text, JsonFailure::Discard).is_discarded());
        } else {
            EXPECT_THROW(ParseOutsideJson(c.text), nlohmann::json::parse_error);
            EXPECT_THROW(ParseOutsideJson<nlohmann::ordered_json>(c.text),
                         nlohmann::json::parse_error);
            EXPECT_TRUE(ParseOutsideJson(c.text, JsonFailure::Discard).is_discarded());
        }
    }
}

TEST(OutsideJson, SizeIsBoundedAndBytesParseAsText) {
    const std::string text = R"({"name":"x"})";
    EXPECT_TRUE(WithinJsonBounds(text, text.size()));
    EXPECT_FALSE(WithinJsonBounds(text, text.size() - 1));
    EXPECT_THROW(ParseOutsideJson(text, JsonFailure::Raise, text.size() - 1),
                 nlohmann::json::parse_error);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(ParseOutsideJson(bytes).at("name"), "x");
    // Malformed text within the bounds fails as the parser has it.
    EXPECT_THROW(ParseOutsideJson("[1,"), nlohmann::json::parse_error);
    EXPECT_TRUE(ParseOutsideJson("[1,", JsonFailure::Discard).is_discarded());
}

}  // namespace
}  // namespace cv::outside_json_test
