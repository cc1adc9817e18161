// The settings storage streams these objects through the property registry
// in declaration order; pin that order and what each property stores.

#include <gtest/gtest.h>

#include <string>

#include "common/model/alerts.h"
#include "common/model/azure_tenants.h"
#include "common/model/device_tokens.h"
#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/policies.h"
#include "common/model/smtp_settings.h"

namespace cv::published_properties_test {
namespace {

// The settings storage declares these as collection properties.
static_assert(props_detail::CollectionLike<TCRVFileObjects>);
// These checks run at compile time: a collection class that no longer meets CollectionLike stops
// the build before a test can run.
static_assert(props_detail::CollectionLike<TCRVGroupObjects>);
static_assert(props_detail::CollectionLike<TCRVPolicyObjects>);
static_assert(props_detail::CollectionLike<TCRVAlertObjects>);
static_assert(props_detail::CollectionLike<TAzureTenants>);
static_assert(props_detail::CollectionLike<TCRVTwoFactorDeviceTokens>);

// Joins the published names with commas in registry order, then adds each defined property with a
// "+". The file object's list therefore ends in "KeyType+Key", where Key is a defined property. A
// property that moves from one kind to the other changes the text even if its name stays.
std::string Names(const TClassInfo& info) {
    std::string names;
    for (const TPropInfo* p : info.Properties()) {
        names += (names.empty() ? "" : ",") + p->Name();
    }
    for (const TDefinedProp* d : info.DefinedProperties()) {
        names += "+" + d->Name();
    }
    return names;
}

TEST(PublishedProperties, DeclarationOrder) {
    // Inherited properties come before a class's own, so this list is the prefix for the item
    // classes below. Moving or renaming one of these properties breaks each of those rows.
    const std::string item =
        "name,ID,IsFolder,Created,LastModified,LastAccessed,Disabled,Description,AdsPath,GUID,"
        "AzureId,TenantId,AuthMode";
    // In the group object's list these five stand between the item's properties and its own
    // Admins.
    const std::string ad = item + ",MemberOfGroups,DN,Email,Department,AdsSync";
    const struct {
        // Refers to the class's static registry entry, so no object has to be created to list the
        // names.
        const TClassInfo& info;
        std::string expected;
    } cases[] = {
        {TCRVItem::StaticClassInfo(), item},
        {TCRVGroupObject::StaticClassInfo(), ad + ",Admins"},
        {TCRVFileObject::StaticClassInfo(),
         item + ",Size,LockedBy,AccessUsers,BasicAccess,LogAccess,EntriesCount,ReasonDelete,"
                "KeyType+Key"},
        {TCRVPolicyObject::StaticClassInfo(),
         item + ",PolicyForce,PolicyIncludeAtLeast,PolicyMinLength,PolicySelectedGroups,"
                "PolicyMinGroups,DictionaryCheck,AllowRead,AllowModify,AllowInsert,AllowDelete,"
                "AutoComplete,AddonFill,AddonSuggest,AllowPrint,AllowExport,AllowSaveAs,"
                "AllowPolicy,AllowGrant,AllowSynchronize,AllowShare,AllowSeal,AllowSecondPass,"
                "MustUseSecondPass,InfoClasses,TimeServer,AccessLimitHours"},
        {TCRVAlertObject::StaticClassInfo(),
         item + ",AlertType,Params,Recipients,WriteJournal,UseSelFiles,SelectedFiles,UseSelUsers,"
                "SelectedUsers,UseSelEntries,SelectedEntries"},
        {TCRVAlertEntry::StaticClassInfo(), "ID,name,IsGroup,DB"},
        {TCRVTwoFactorDeviceToken::StaticClassInfo(), "Created,Value,Description"},
        {TAzureTenant::StaticClassInfo(),
         "TenantId,ClientId,ClientSecret,AccessToken,RefreshToken,DisplayName,LastAccessed"},
        {TSMTPSettings::StaticClassInfo(),
         "SMTPServer,SMTPPort,SMTPAccount,SMTPPassword,SenderEMail,SenderName,"
         "AuthenticationType,UseSSL,UseTLS,SSLVersion"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Names(c.info), c.expected) << c.info.Name();
    }
}

TEST(PublishedProperties, WhatIsStored) {
    TCRVFileObject file;
    const TClassInfo& info = file.ClassInfo();
    // The lambda captures file by reference, so each call judges its current values and shows the
    // effect of the setters further down.
    const auto stores = [&](const char* name) {
        return info.FindProperty(name)->ShouldStore(file);
    };
    // Always: the Boolean and integer without a declared default.
    EXPECT_TRUE(stores("Disabled"));
    EXPECT_TRUE(stores("AuthMode"));
    EXPECT_TRUE(stores("EntriesCount"));
    // Only when set or not empty.
    EXPECT_FALSE(stores("IsFolder"));
    EXPECT_FALSE(stores("Created"));
    EXPECT_FALSE(stores("Description"));
    EXPECT_FALSE(stores("Size"));
    EXPECT_FALSE(stores("LogAccess"));
    EXPECT_FALSE(stores("KeyType"));
    file.SetIsFolder(true);
    file.SetSize(1);
    file.SetLogAccess(true);
    file.SetKeyType(2);
    // A file object does not store IsFolder even after SetIsFolder(true), while Size, LogAccess
    // and KeyType are stored once they leave their initial values.
    EXPECT_FALSE(stores("IsFolder"));
    EXPECT_TRUE(stores("Size"));
    EXPECT_TRUE(stores("LogAccess"));
    EXPECT_TRUE(stores("KeyType"));

    // The optional policy values are stored unset too, and keep their type.
    TCRVPolicyObject policy;
    const TPropInfo* allowRead = policy.ClassInfo().FindProperty("AllowRead");
    EXPECT_EQ(allowRead->Kind(), tkVariant);
    // AllowRead is unset in a new policy, yet it has to be stored, so that the unset state itself
    // is kept.
    EXPECT_TRUE(allowRead->ShouldStore(policy));
    // Writing through the registry reaches the same value that Value returns. It arrives as a
    // Boolean, whereas a value read from XML stays text.
    allowRead->SetVariant(policy, TVariant(true));
    EXPECT_EQ(policy.Value(TPolicyValue::AllowRead), TVariant(true));
    // The minimum length that a new policy starts with comes through the registry as an integer.
    EXPECT_EQ(policy.ClassInfo().FindProperty("PolicyMinLength")->GetVariant(policy),
              TVariant(std::int32_t{10}));

    // Secrets go through the registry like any text.
    TAzureTenant tenant;
    // The property is looked up on the class, and the object to change is passed in. Reading it
    // back with the getter shows that the text reached that object.
    TAzureTenant::StaticClassInfo().FindProperty("ClientSecret")->SetText(tenant, "s");
    EXPECT_EQ(tenant.ClientSecret(), "s");
}

}  // namespace
}  // namespace cv::published_properties_test
