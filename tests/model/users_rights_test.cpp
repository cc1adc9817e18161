/*
 * Exercises how a user object prepares a loaded password database for one account. The tests fill
 * the server settings, the user and the permissions of a file object, call SetRightsOnFile with a
 * fixed time, and read the result from the TPassFile that the file object owns. The call picks the
 * permissions that concern the user and stamps rights, policy values and the access window on the
 * database. The settings are shared process-wide, so SetUp installs them before the call and
 * TearDown takes them away again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/passfile.h"
#include "common/passfile/utils.h"
#include "platform/datetime.h"
#include "platform/numformat.h"

namespace cv::users_rights_test {
namespace {

constexpr const char* kUser = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr const char* kOther = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
constexpr const char* kG1 = "11111111-0000-0000-0000-000000000001";
constexpr const char* kG2 = "11111111-0000-0000-0000-000000000002";
constexpr const char* kG3 = "11111111-0000-0000-0000-000000000003";
constexpr const char* kOff = "11111111-0000-0000-0000-0000000000FF";
constexpr const char* kDb = "9A8B7C6D-0000-4000-8000-000000000001";

// The user is in G1 and in the disabled group Off; G1 is in G2, G2 in G3.
// The database holds a folder with one entry.
class SetRightsOnFile : public ::testing::Test {
  protected:
    // The group chain lets a permission for G3 reach the user over two steps. The data is moved
    // into the file object last, so the two fingerprints are copied to strings while the item
    // references are at hand.
    void SetUp() override {
        settings = std::make_shared<TCRVServerSettingsStorage>();
        SetServerSettings(settings);
        AddGroup(kG1, {kG2});
        AddGroup(kG2, {kG3});
        AddGroup(kG3, {});
        AddGroup(kOff, {}).SetDisabled(true);

        user.SetID(kUser);
        user.SetName("jdoe");
        user.MemberOfGroups() = {kG1, kOff};
        user.SetAuthType(atIntegrated);

        auto data = std::make_unique<TPassFile>();
        TInfo2Item& folder = data->Passwords().Add();
        folder.IsGroup = true;
        TInfo2Item& entry = folder.SubItems().Add();
        data->Loaded();
        folderPrint = folder.FingerPrint;
        entryPrint = entry.FingerPrint;
        file.SetID(kDb);
        file.SetName("Sales");
        file.SetFileData(std::move(data));
    }
    void TearDown() override { SetServerSettings(nullptr); }

    TCRVGroupObject& AddGroup(const char* id, std::vector<std::string> memberOf) {
        TCRVGroupObject& group = settings->Groups().Add();
        group.SetID(id);
        group.MemberOfGroups() = std::move(memberOf);
        return group;
    }
    // The reference points at the permission inside the file object, not at a copy. Tests change
    // it later and hold it while adding more permissions, so they rely on Add leaving earlier
    // elements in place.
    TCRVAccessRights& Permission(const char* userID, std::uint32_t attr) {
        TCRVAccessRights& p = file.AccessUsers().Add();
        p.UserID = userID;
        p.Attr = attr;
        return p;
    }
    TPassFile& db() { return *file.FileData(); }

    // A TDateTime counts days, so kNow - 1 is a day earlier and kNow + 8.0 / 24 is eight hours
    // later.
    const TDateTime kNow = EncodeDateTime(2026, 3, 10, 12, 0, 0, 0);
    std::shared_ptr<TCRVServerSettingsStorage> settings;
    TCRVUserObject user;
    TCRVFileObject file;
    std::string folderPrint;
    std::string entryPrint;
};

// Seven permissions are added and three must arrive, in the order they were added: the user's own,
// the one for G3, and the one the user issued to somebody else. The other four fail on the user,
// the dates or the disabled group.
TEST_F(SetRightsOnFile, TakesThePermissionsThatConcernTheUser) {
    settings->DefaultPolicy()->SetValue(TPolicyValue::AllowPrint, TVariant(false));
    Permission(kOther, arRead);  // someone else's
    const std::string own = Permission(kUser, arRead | arModify | arOpenDatabase).ID;
    Permission(kUser, arShare).ExpiryDate = kNow - 1;                        // expired
    Permission(kUser, arSeal).ValidFrom = kNow + 1;                          // not yet valid
    Permission(kOff, arSecondPass);                                          // disabled group
    TCRVAccessRights& top = Permission(kG3, arInsert | arDelete | arPrint);  // through G1 and G2
    top.ItemAllowRights = {entryPrint + "=" + std::to_string(arRead | arOpenDatabase)};
    TCRVAccessRights& issued = Permission(kOther, arGrant | arShare);
    issued.Issuer = "0f8fad5b-d9cb-469f-a165-70867728950e";  // the user, in other letter case

    user.SetRightsOnFile(file, kNow);

    std::vector<std::string> copied;
    for (const TCRVAccessRights& p : db().AccessPermissions()) {
        copied.push_back(p.ID);
        const TCRVAccessRights* original = file.AccessUsers().FindByFingerPrint(p.ID);
        ASSERT_NE(original, nullptr);
        // The copy holds the attributes after the policy's ModifyAttr, but keeps the ID of the
        // original, which is how it can be traced back.
        EXPECT_EQ(p.Attr, settings->DefaultPolicy()->ModifyAttr(original->Attr));
        EXPECT_EQ(p.UserID, original->UserID);
    }
    EXPECT_EQ(copied, (std::vector<std::string>{own, top.ID, issued.ID}));
    EXPECT_EQ(file.AccessUsers()[1].Attr,
              arRead | arModify | arOpenDatabase);  // originals untouched

    // The policy of a new storage sets 0x10FF0 except printing, denied here;
    // the permission the user issued grants him nothing.
    constexpr std::uint32_t policyBits = 0x10FF0 & ~std::uint32_t{arPrint};
    EXPECT_EQ(db().AccessRights,
              arRead | arModify | arInsert | arDelete | arOpenDatabase | policyBits);
    // The expired permission and the issued one both carry arShare, so a false here shows that
    // neither was counted.
    EXPECT_FALSE(db().CanShare);
    EXPECT_EQ(db().AccessAllow, top.ItemAllowRights);
    // Only the entry has a line of item rights, yet its parent folder follows it in the list.
    EXPECT_EQ(db().AccessInclude, (std::vector<std::string>{entryPrint, folderPrint}));
    EXPECT_EQ(db().UserID, kUser);
    EXPECT_TRUE(db().AccessPolicy);
    EXPECT_EQ(db().ServerUser, "jdoe");
    EXPECT_EQ(db().AuthType, atIntegrated);
    EXPECT_EQ(db().FingerPrint, kDb);
}

// The policy values come from DefaultPolicy, while LogAccess and ReasonDelete come from the file
// object; one call stamps both kinds on the database. It also records the time of access in
// RWUsers, so it changes the file object as well as its data.
TEST_F(SetRightsOnFile, StampsPolicyAndDatabaseSettings) {
    const auto policy = settings->DefaultPolicy();
    policy->SetValue(TPolicyValue::PolicyForce, TVariant(false));
    policy->SetValue(TPolicyValue::PolicyMinLength, TVariant("14"));  // as read from XML
    policy->SetValue(TPolicyValue::PolicyMinGroups, TVariant(std::int32_t{2}));
    policy->SetValue(TPolicyValue::PolicySelectedGroups, TVariant(std::int32_t{7}));
    policy->SetValue(TPolicyValue::PolicyIncludeAtLeast, TVariant(false));
    policy->SetValue(TPolicyValue::DictionaryCheck, TVariant(false));
    policy->SetValue(TPolicyValue::MustUseSecondPass, TVariant(true));
    policy->SetInfoClasses(0x5);
    file.SetLogAccess(true);
    file.SetReasonDelete(true);
    file.RWUsers() = {std::string(kOther) + "=1", "0f8fad5b-d9cb-469f-a165-70867728950e=2"};
    Permission(kUser, arRead | arOpenDatabase);

    user.SetRightsOnFile(file, kNow);

    EXPECT_FALSE(db().PolicyForce);
    // The policy held this as text, so the call has to convert it; before the call the database
    // has 10 here.
    EXPECT_EQ(db().PolicyMinLength, 14);
    EXPECT_EQ(db().PolicyMinGroups, 2);
    EXPECT_EQ(db().PolicySelectedGroups, 7);
    EXPECT_FALSE(db().PolicyIncludeAtLeast);
    EXPECT_FALSE(db().DictionaryCheck);
    EXPECT_TRUE(db().MustUseSecondPass);
    EXPECT_EQ(db().InfoClasses, 0x5u);
    EXPECT_TRUE(db().LogAcess);
    EXPECT_TRUE(db().ReasonDelete);
    // The user's line is replaced, whatever its letter case; others stay.
    EXPECT_EQ(file.RWUsers(),
              (std::vector<std::string>{std::string(kOther) + "=1",
                                        std::string(kUser) + "=" + FloatToStr(kNow)}));
    file.RWUsers().clear();
    user.SetRightsOnFile(file, kNow);
    EXPECT_EQ(file.RWUsers(),
              std::vector<std::string>{std::string(kUser) + "=" + FloatToStr(kNow)});
}

// Modify and delete rights alone do not open the recycle bin. A database administrator gets it
// only while both rights remain, so denying either one takes it away; a super administrator or
// server administrator keeps it even with both denied.
TEST_F(SetRightsOnFile, RecycleBinRight) {
    const struct {
        std::uint32_t roles;
        std::uint32_t deny;
        bool expected;
    } cases[] = {
        {0, 0, false},
        {srDBAdmin, 0, true},
        {srDBAdmin, arDelete, false},
        {srDBAdmin, arModify, false},
        {srSuperAdmin, arDelete | arModify, true},
        {srServerAdmin, arDelete | arModify, true},
    };
    TCRVAccessRights& p = Permission(kG2, arRead | arModify | arDelete | arOpenDatabase);
    // One database serves all rows, so each call must work the right out anew: the second row
    // yields true and the third must bring it back to false.
    for (const auto& c : cases) {
        user.SetServerRoles(c.roles);
        p.AttrDeny = c.deny;
        user.SetRightsOnFile(file, kNow);
        EXPECT_EQ(db().CanRecycleBin, c.expected) << c.roles << " " << c.deny;
    }
}

// The window ends at the given time plus the policy's hours divided by 24, so 72 hours give kNow +
// 3. Zero or negative hours mean no window: the limit is 0 and the time server stays empty
// although the policy names one, but the hours themselves are stamped unchanged, even -5.
TEST_F(SetRightsOnFile, AccessLimitWindow) {
    Permission(kUser, arRead | arOpenDatabase);
    const auto policy = settings->DefaultPolicy();
    policy->SetTimeServer("time.example");
    const struct {
        std::int32_t hours;
        TDateTime limit;
        const char* timeServer;
    } cases[] = {
        {0, 0, ""},
        {-5, 0, ""},
        {8, kNow + 8.0 / 24, "time.example"},
        {72, kNow + 3, "time.example"},
    };
    for (const auto& c : cases) {
        policy->SetAccessLimitHours(c.hours);
        user.SetRightsOnFile(file, kNow);
        EXPECT_EQ(db().AccessLimitHours, c.hours);
        EXPECT_DOUBLE_EQ(db().AccessLimitTime, c.limit) << c.hours;
        EXPECT_EQ(db().AccessTimeServer, c.timeServer) << c.hours;
    }
    // With 8 hours the database may be used until, not after, the window ends.
    policy->SetAccessLimitHours(8);
    {
        // Asking at seven hours, one before the end, succeeds; asking at nine, in the next block,
        // fails.
        const TAccessStateScope scope(db());
        user.SetRightsOnFile(file, kNow);
        EXPECT_TRUE(db().ApplyAccessRights(kNow + 7.0 / 24));
    }
    {
        const TAccessStateScope scope(db());
        user.SetRightsOnFile(file, kNow);
        EXPECT_FALSE(db().ApplyAccessRights(kNow + 9.0 / 24));
    }
}

// The first account gets item rights too, so that the second call has more than plain rights to
// remove.
TEST_F(SetRightsOnFile, NoPermissionMeansNoRights) {
    Permission(kUser, arRead | arModify | arOpenDatabase).ItemAllowRights = {entryPrint + "=1"};
    user.SetRightsOnFile(file, kNow);
    ASSERT_TRUE(db().CanRead);

    // Prepared for another account next, without a scope in between: nothing
    // of the first account's rights carries over.
    TCRVUserObject stranger;
    stranger.SetID(kOther);
    stranger.SetRightsOnFile(file, kNow);
    EXPECT_TRUE(db().AccessPermissions().Empty());
    // Without a matching permission, not even the bits that the policy adds elsewhere are set: the
    // value is exactly 0.
    EXPECT_EQ(db().AccessRights, 0u);
    EXPECT_FALSE(db().CanRead || db().CanModify || db().CanRecycleBin);
    EXPECT_TRUE(db().AccessAllow.empty());
    EXPECT_TRUE(db().AccessInclude.empty());
    EXPECT_FALSE(db().ApplyAccessRights(kNow));
}

// An unreadable policy value must make the call throw before it changes the database, whether it
// belongs to a stamped number such as PolicyMinLength or to a right such as AllowRead.
TEST_F(SetRightsOnFile, FailuresLeaveTheDatabaseAlone) {
    Permission(kUser, arRead | arOpenDatabase);
    const auto policy = settings->DefaultPolicy();
    for (const TPolicyValue bad : {TPolicyValue::PolicyMinLength, TPolicyValue::AllowRead}) {
        policy->SetValue(bad, TVariant("maybe"));
        EXPECT_THROW(user.SetRightsOnFile(file, kNow), EConvertError);
        EXPECT_TRUE(db().AccessPermissions().Empty());
        EXPECT_FALSE(db().AccessPolicy);
        EXPECT_EQ(db().PolicyMinLength, 10);
        // Removes the bad value, so that the next round tests its own key alone.
        policy->SetValue(bad, TVariant());
    }
    EXPECT_TRUE(file.RWUsers().empty());

    TCRVFileObject unloaded;
    EXPECT_THROW(user.SetRightsOnFile(unloaded, kNow), Exception);
    SetServerSettings(nullptr);
    EXPECT_THROW(user.SetRightsOnFile(file, kNow), Exception);
    EXPECT_TRUE(file.RWUsers().empty());
}

}  // namespace
}  // namespace cv::users_rights_test
