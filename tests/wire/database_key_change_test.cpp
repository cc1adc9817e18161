// A database's change of key as the console sends it and the server reads it.

#include "common/wire/database_key_change.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/exceptions.h"

namespace cv::database_key_change_test {
namespace {

TEST(DatabaseKeyChangePayload, WhatTheConsoleWritesTheServerReadsBackWhole) {
    const DatabaseKeyChange cases[] = {
        {.oldPassword = "", .newPassword = "new pass", .keyType = 1},
        {.oldPassword = "q\"b\\s", .newPassword = "tab\there\x01", .keyType = 0},
        {.oldPassword = "Grüße", .newPassword = "€", .keyType = 1},
    };
    for (const DatabaseKeyChange& sent : cases) {
        const SecureString json = EncodeDatabaseKeyChange(sent);
        SCOPED_TRACE(std::string(json));
        const DatabaseKeyChange back = DecodeDatabaseKeyChange(json);
        EXPECT_EQ(back.oldPassword, sent.oldPassword);
        EXPECT_EQ(back.newPassword, sent.newPassword);
        EXPECT_EQ(back.keyType, sent.keyType);
    }
}

TEST(DatabaseKeyChangePayload, KeyTypeAsNumberOrDecimalTextOnly) {
    EXPECT_EQ(DecodeDatabaseKeyChange(R"({"oldpass":"","newpass":"n","keytype":1})").keyType, 1);
    EXPECT_THROW(DecodeDatabaseKeyChange(R"({"oldpass":"","newpass":"n","keytype":"1x"})"),
                 Exception);
    EXPECT_THROW(DecodeDatabaseKeyChange(R"({"oldpass":"","newpass":"n","keytype":""})"),
                 Exception);
    // Outside the 32-bit range as a number as well as a text: never wrapped
    // into another key type (2^32 + 1 would read as 1).
    for (const char* keyType :
         {"4294967297", "\"4294967297\"", "-2147483649", "18446744073709551615", "2147483648"}) {
        const std::string json =
            std::string(R"({"oldpass":"","newpass":"n","keytype":)") + keyType + "}";
        EXPECT_THROW(DecodeDatabaseKeyChange(json), Exception) << json;
    }
    for (const char* bad :
         {"", R"({"newpass":"n","keytype":"1"})", R"({"oldpass":5,"newpass":"n","keytype":"1"})"}) {
        EXPECT_THROW(DecodeDatabaseKeyChange(bad), nlohmann::json::exception) << bad;
    }
}

}  // namespace
}  // namespace cv::database_key_change_test
