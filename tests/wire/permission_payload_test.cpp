// A permission as the console sends it and the server reads it.

#include "common/wire/permission_payload.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"

namespace cv::permission_payload_test {
namespace {

// The fields compared are set to values of their own before encoding, and the list of denied items
// and that of approvers hold two elements, so that a lost separator or a changed order would show.
TEST(PermissionPayload, WhatTheConsoleWritesTheServerReadsBackWhole) {
    TCRVAccessRights sent;
    sent.ID = "P-1";
    sent.UserID = "U-1";
    sent.Attr = arRead | arModify | arSeal;
    sent.AttrDeny = arDelete;
    sent.Issuer = "I-1";
    sent.ValidFrom = 45000;
    sent.ExpiryDate = 45100;
    sent.SealStatus = ssWaitingApproval;
    sent.ItemAllowRights = {"F1=3"};
    sent.ItemDenyRights = {"F2=8", "F3=1"};
    sent.Approvers = {"A-1", "A-2"};

    const std::string json = EncodePermission(sent);
    // Decoding fills an object that already exists. This one starts fresh, so the values set above
    // can only have come from the text.
    TCRVAccessRights back;
    DecodePermission(json, back);
    EXPECT_EQ(back.ID, sent.ID);
    EXPECT_EQ(back.UserID, sent.UserID);
    EXPECT_EQ(back.Attr, sent.Attr);
    EXPECT_EQ(back.AttrDeny, sent.AttrDeny);
    EXPECT_EQ(back.Issuer, sent.Issuer);
    EXPECT_EQ(back.ValidFrom, sent.ValidFrom);
    EXPECT_EQ(back.ExpiryDate, sent.ExpiryDate);
    EXPECT_EQ(back.SealStatus, sent.SealStatus);
    EXPECT_EQ(back.ItemAllowRights, sent.ItemAllowRights);
    EXPECT_EQ(back.ItemDenyRights, sent.ItemDenyRights);
    EXPECT_EQ(back.Approvers, sent.Approvers);
    // Compact: one line, no blanks between members.
    EXPECT_EQ(json.find('\n'), std::string::npos);
    // Searching backwards from position 0 can match only at the start, which makes this a test of
    // the prefix. It fixes the order of the first three members and that Attr is written as text.
    EXPECT_EQ(json.rfind(R"({"Id":"P-1","UserId":"U-1","Attr":")", 0), 0u) << json;
}

TEST(PermissionPayload, OnlyAnObjectIsReadAndWhatItLeavesOutStays) {
    for (const char* bad : {"", "[]", "\"text\"", "{", "17"}) {
        TCRVAccessRights permission;
        // A plain EXPECT_THROW would not see the code, and each of these texts has to be refused
        // with 13.
        try {
            DecodePermission(bad, permission);
            ADD_FAILURE() << bad;
        } catch (const EOSError& e) {
            EXPECT_EQ(e.Code(), 13u) << bad;
        }
    }
    TCRVAccessRights permission;
    // A member missing from the text leaves the field untouched, so a caller who reuses an object
    // keeps its old values. Attr shows that a number given as text is converted.
    permission.Issuer = "kept";
    DecodePermission(R"({"UserId":"U-2","Attr":"5"})", permission);
    EXPECT_EQ(permission.UserID, "U-2");
    EXPECT_EQ(permission.Attr, 5u);
    EXPECT_EQ(permission.Issuer, "kept");
}

}  // namespace
}  // namespace cv::permission_payload_test
