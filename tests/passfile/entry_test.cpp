/*
 * Tests TInfo2Item, the class for entries and groups alike, together with the TPassFile tree that
 * holds it. Each test builds small items or whole databases in memory, acts on them through the
 * public interface and compares the stored state with the expected one. The second-key cache is
 * shared state that items look up by themselves, so the fixture makes a fresh one current for each
 * of its tests. Rights are checked by a table of rows, each run against a newly built tree. The
 * copy tests walk the published-property metadata instead of naming members, so a newly published
 * property joins the comparison without a change here.
 */
#include "common/passfile/entry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/passfile/entries.h"
#include "common/passfile/icons.h"
#include "common/passfile/kdf.h"
#include "common/passfile/object_stream.h"
#include "common/passfile/passfile.h"
#include "common/passfile/second_key_cache.h"
#include "common/passfile/textcipher.h"
#include "common/passfile/utils.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"

namespace cv::entry_test {
namespace {

// Every test works with a key cache of its own.
class EntryTest : public ::testing::Test {
  protected:
    // The cache is declared before the scope, because members are built in this order and
    // destroyed in reverse: the scope needs a living cache from its start to its end.
    TSecondKeyCache cache;
    TSecondKeyCacheScope scope{cache};
};

TEST_F(EntryTest, NewItemsHaveTheirDefaults) {
    TInfo2Item item;
    EXPECT_EQ(item.EDate, 2147483647.0);
    EXPECT_FALSE(item.GetExpired());
    EXPECT_EQ(item.ImageIndex, -1);
    EXPECT_EQ(item.KeepHistory, 2);
    EXPECT_EQ(item.Importance, 1);
    EXPECT_EQ(item.RndType, 1);
    EXPECT_EQ(item.UseTabs, 161u);
    EXPECT_EQ(item.AccessAllowFlag, 0u);
    EXPECT_EQ(item.AccessDenyFlag, 0u);
    EXPECT_EQ(item.InfoClass(), icPassword);
    EXPECT_EQ(item.ACM, acDefault);
    // ACM keeps acDefault as stored, and GetACM resolves it to acKbd on reading. An explicit
    // choice such as acObf comes back as it is.
    EXPECT_EQ(item.GetACM(), acKbd);
    item.ACM = acObf;
    EXPECT_EQ(item.GetACM(), acObf);
    // Times count in days, so 1.0 / 86400 allows one second between making the item and this
    // check.
    EXPECT_NEAR(item.Created, Now(), 1.0 / 86400);

    // Rounding down to midnight before taking off a day gives a date that is past at whatever hour
    // the test runs.
    item.EDate = std::floor(Now()) - 1;
    EXPECT_TRUE(item.GetExpired());
    item.EDate = 1.0;  // 1 or less: never
    EXPECT_FALSE(item.GetExpired());
}

TEST_F(EntryTest, ProtectedValuesAndLinks) {
    TPassFile db;
    TInfo2Item& master = db.Passwords().Add();
    master.SetLogin("alice");
    master.SetPass("s3cret");
    master.Fields().Add().name = "master field";
    EXPECT_EQ(master.GetLogin(), "alice");
    // The public Login member holds cipher text. The getter deciphers it, and DecryptText without
    // a key argument does the same under the built-in key.
    EXPECT_NE(master.Login, "alice");
    EXPECT_EQ(DecryptText(master.Login), "alice");
    EXPECT_TRUE(master.HasLogin());
    master.SetURL("https://example.com");
    master.SetComment("note");
    EXPECT_EQ(master.GetURL(), "https://example.com");
    EXPECT_EQ(master.GetComment(), "note");
    master.SetComment("");
    // An empty value is stored as an empty string and not as the cipher text of nothing, so
    // emptiness can be seen without a key.
    EXPECT_EQ(master.Comment, "");

    TInfo2Item& link = db.Passwords().Add();
    // Pass is filled directly, before the item becomes a link, because the setters keep no value
    // on a link. The value of its own shows that the master's wins in GetPass.
    link.Pass = EncryptText("own");
    link.IsLink = true;
    link.LinkedItem = master.FingerPrint;
    EXPECT_EQ(link.GetPass(), "s3cret");
    EXPECT_EQ(link.GetLogin(), "alice");
    EXPECT_TRUE(link.HasPass());
    // The addresses are compared: a link hands out the master's field collection itself and not a
    // copy.
    EXPECT_EQ(&link.GetFields(), &master.Fields());
    // On a link the setters drop the value given and also clear what was stored: Pass held the
    // cipher text of "own" and is empty afterwards.
    link.SetPass("ignored");
    link.SetLogin("ignored");
    EXPECT_EQ(link.Pass, "");
    EXPECT_EQ(link.Login, "");

    // A missing master: the link's own values.
    link.LinkedItem = "00000000-0000-0000-0000-000000000000";
    // The setter call above emptied Pass, so the link needs a value of its own again for the
    // fallback to show.
    link.Pass = EncryptText("own");
    EXPECT_EQ(link.GetPass(), "own");
    EXPECT_EQ(&link.GetFields(), &link.Fields());

    // A link to itself or a loop of links reads its own values.
    link.LinkedItem = link.FingerPrint;
    EXPECT_EQ(link.GetPass(), "own");
    // This closes a loop of two, master to link and back to master. Following links has to notice
    // the return and stop, or GetPass would not end.
    master.IsLink = true;
    master.LinkedItem = link.FingerPrint;
    link.LinkedItem = master.FingerPrint;
    EXPECT_EQ(link.GetPass(), "own");
}

TEST_F(EntryTest, SecondPasswordUnlocksThroughTheCache) {
    const TSecondKey second = MakeSecondKey("second");
    TInfo2Item item;
    item.SetPass("plain");
    // The verifier as another writer stored it, in upper case.
    std::string upper = second.Verifier;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The hash is compared without regard to case. A match by exact bytes would lock out the right
    // password for this item.
    item.Hash = upper;
    EXPECT_FALSE(item.CanReadPass());
    EXPECT_FALSE(item.CheckSecondKey("wrong"));
    // A failed check must leave no key behind, as CanReadPass becomes true through a cached key.
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_TRUE(item.CheckSecondKey("second"));
    EXPECT_TRUE(item.CanReadPass());
    EXPECT_EQ(cache.Count(), 1u);

    item.SetPass("under key");
    // DecryptText without a key uses the built-in one, and it gives an empty text for a value
    // under another key. GetPass finds the right key in the cache through Hash.
    EXPECT_EQ(DecryptText(item.Pass), "");
    EXPECT_EQ(item.GetPass(), "under key");

    // Removing the second password re-protects under the built-in key.
    EXPECT_TRUE(item.ModifySecondKey(""));
    EXPECT_EQ(item.Hash, "");
    EXPECT_EQ(DecryptText(item.Pass), "under key");
    EXPECT_EQ(item.GetPass(), "under key");

    // A new one protects the values, but its key is cached only on a check.
    item.SetInfoClass(icCustom);
    // A custom entry with a field shows that changing the second password enciphers field values
    // anew as well, not just Pass.
    item.Fields().Add().SetValue("field");
    // The values are under the built-in key here, so they can be read and moved to the new key.
    // Hash then names a key the cache does not hold, which is why CanReadPass is false until the
    // check below.
    EXPECT_TRUE(item.ModifySecondKey("newer"));
    EXPECT_EQ(item.Hash, MakeSecondKey("newer").Verifier);
    EXPECT_FALSE(item.CanReadPass());
    EXPECT_EQ(DecryptText(item.Fields()[0].Value), "");
    EXPECT_TRUE(item.CheckSecondKey("newer"));
    EXPECT_EQ(item.GetPass(), "under key");
    EXPECT_EQ(item.Fields()[0].GetValue(), "field");

    // Without the current key the values could not be carried over.
    cache.Clear();
    // The cipher text is kept to show that a refused change is complete: neither the value nor the
    // verifier may differ afterwards. A new Hash over old cipher text would make the value
    // unreadable.
    const std::string stored = item.Pass;
    EXPECT_FALSE(item.ModifySecondKey("third"));
    EXPECT_EQ(item.Pass, stored);
    EXPECT_EQ(item.Hash, MakeSecondKey("newer").Verifier);
}

TEST_F(EntryTest, CheckingWithoutSecondPasswordProbesTheValues) {
    TInfo2Item group;
    group.IsGroup = true;
    // A plain group without a Hash accepts whatever password is given, and the check does not turn
    // that password into its second password.
    EXPECT_TRUE(group.CheckSecondKey("anything"));
    EXPECT_EQ(group.Hash, "");

    // No value to probe: accepted, nothing changes.
    TInfo2Item empty;
    EXPECT_TRUE(empty.CheckSecondKey("anything"));
    EXPECT_EQ(empty.Hash, "");

    // A value under the built-in key does not decipher under the second key.
    TInfo2Item entry;
    entry.SetPass("built-in");
    EXPECT_FALSE(entry.CheckSecondKey("guess"));
    EXPECT_EQ(entry.Hash, "");
    EXPECT_EQ(cache.Count(), 0u);

    // A value under the password's own key passes and takes its verifier,
    // without caching the key.
    const TSecondKey second = MakeSecondKey("mine");
    TInfo2Item own;
    // The cipher text goes straight into Pass, since SetPass on an item without a Hash would
    // protect it under the built-in key.
    own.Pass = EncryptTextKey("value", &second.Key);
    EXPECT_TRUE(own.CheckSecondKey("mine"));
    EXPECT_EQ(own.Hash, second.Verifier);
    EXPECT_EQ(cache.Count(), 0u);

    // Custom entries probe their first non-empty field.
    TInfo2Item custom;
    custom.SetInfoClass(icCustom);
    // The first field stays empty, so the probe has to pass over it and try the second one.
    custom.Fields().Add();
    custom.Fields().Add().Value = EncryptTextKey("field", &second.Key);
    EXPECT_TRUE(custom.CheckSecondKey("mine"));
    EXPECT_EQ(custom.Hash, second.Verifier);

    // Sealed groups with SecondEye probe like entries.
    TInfo2Item eye;
    eye.IsGroup = true;
    // SecondEye takes the group off the path that accepts everything: its value under the built-in
    // key now makes the check fail, as for an ordinary entry.
    eye.SecondEye = true;
    eye.SetPass("built-in");
    EXPECT_FALSE(eye.CheckSecondKey("guess"));
}

TEST_F(EntryTest, ProcessCacheAndScopes) {
    // This fixture's scope is current; inner scopes win and end cleanly.
    EXPECT_EQ(&SecondKeyCache(), &cache);
    // The inner cache outlives the inner scope, and leaving the block must bring back the
    // fixture's cache and not the process-wide one.
    TSecondKeyCache connection;
    {
        const TSecondKeyCacheScope inner(connection);
        EXPECT_EQ(&SecondKeyCache(), &connection);
    }
    EXPECT_EQ(&SecondKeyCache(), &cache);

    const TSecondKey second = MakeSecondKey("pw");
    // An empty verifier is refused. Items without a second password have an empty Hash, so a key
    // stored under it would be found for them all.
    cache.Add("", second.Key);
    EXPECT_EQ(cache.Count(), 0u);
    cache.Add("ABCDEF", second.Key);
    TKey128 other;
    cache.Add("abcdef", other);  // already held: kept
    // The key was added as "ABCDEF" and is found in other spellings too, so the lookup ignores
    // case just as the comparison with Hash does.
    ASSERT_TRUE(cache.Find("AbCdEf").has_value());
    EXPECT_EQ((*cache.Find("abcdef"))[0], second.Key[0]);
    EXPECT_NE(&ProcessSecondKeyCache(), &cache);
}

// One row of the rights table: the question asked, where the item sits, the flags around it and
// the answer expected.
struct RightsCase {
    const char* what;
    // Picks the method to call. Read and ReadNoSeal both call CanRead and differ in its argument,
    // which says whether the item's own seal counts.
    enum Check { Read, ReadNoSeal, Modify, Insert, Delete, Share, Seal, SecondPass, Use } check;
    // Free is an item in no collection, NoDatabase one in a collection without a TPassFile. The
    // other places lie in the password tree or the recycle bin, at the top or within one group.
    enum Place { Free, NoDatabase, TopLevel, InGroup, TrashTop, InTrashGroup } place;
    // Bit masks, one bit for each right. In the rows 0x1 goes with reading, 0x2 with modifying,
    // 0x4 with inserting, 0x8 with deleting, 0x2000 with use, 0x20000 with sharing, 0x40000 with
    // sealing and 0x80000 with the second password.
    std::uint32_t entryAllow, entryDeny, groupAllow, groupDeny;
    // One value for all of the database's Can flags, so a row says yes or no for the database as a
    // whole.
    bool databaseFlag;
    enum Sealed { None, Entry, Group } sealed;
    bool expected;
};

class RightsTable : public ::testing::TestWithParam<RightsCase> {};

// Builds the tree for the row, sets flags and seal, then asks a single question. The order
// expected is the item's own deny, its own allow, the parent group and last the database. With
// allow 0x1 and deny 0x1 the answer is no although the database says yes; with allow 0x1 alone it
// is yes although the database says no.
TEST_P(RightsTable, FollowsDenyAllowParentDatabase) {
    const RightsCase& c = GetParam();
    TPassFile db;
    // Owns the entry of the NoDatabase rows, so it has to live as long as the entry pointer is
    // used.
    TInfo2Items loose;
    TInfo2Item freeItem;
    TInfo2Item* entry = &freeItem;
    TInfo2Item* group = nullptr;
    switch (c.place) {
        case RightsCase::Free:
            break;
        case RightsCase::NoDatabase:
            entry = &loose.Add();
            break;
        case RightsCase::TopLevel:
            entry = &db.Passwords().Add();
            break;
        case RightsCase::InGroup:
        case RightsCase::InTrashGroup: {
            // Both places have the same shape and differ only in the top collection, which is what
            // decides whether deleting is allowed by default.
            TInfo2Items& top = c.place == RightsCase::InGroup ? db.Passwords() : db.TrashCan();
            group = &top.Add();
            group->IsGroup = true;
            entry = &group->SubItems().Add();
            break;
        }
        case RightsCase::TrashTop:
            entry = &db.TrashCan().Add();
            break;
    }
    entry->AccessAllowFlag = c.entryAllow;
    entry->AccessDenyFlag = c.entryDeny;
    // Only the places within a group have a parent to carry these flags; in the other rows the
    // group columns have no effect.
    if (group != nullptr) {
        group->AccessAllowFlag = c.groupAllow;
        group->AccessDenyFlag = c.groupDeny;
    }
    db.CanRead = db.CanModify = db.CanInsert = db.CanDelete = db.CanShare = db.CanSeal =
        db.CanSecondPass = c.databaseFlag;
    // Switched on in each row, sealed or not, so it cannot be the reason why two rows differ.
    db.AccessPolicy = true;
    const TInfo2Item* sealed = c.sealed == RightsCase::Entry   ? entry
                               : c.sealed == RightsCase::Group ? group
                                                               : nullptr;
    if (sealed != nullptr) {
        // A seal is a permission record that waits for approval and names the item by fingerprint,
        // as "fingerprint=1".
        TCRVAccessRights& seal = db.AccessPermissions().Add();
        seal.SealStatus = ssWaitingApproval;
        seal.ItemAllowRights = {sealed->FingerPrint + "=1"};
    }

    bool answer = false;
    switch (c.check) {
        case RightsCase::Read:
            answer = entry->CanRead(true);
            break;
        case RightsCase::ReadNoSeal:
            answer = entry->CanRead(false);
            break;
        case RightsCase::Modify:
            answer = entry->CanModify();
            break;
        case RightsCase::Insert:
            answer = entry->CanInsert();
            break;
        case RightsCase::Delete:
            answer = entry->CanDelete();
            break;
        case RightsCase::Share:
            answer = entry->CanShare();
            break;
        case RightsCase::Seal:
            answer = entry->CanSeal();
            break;
        case RightsCase::SecondPass:
            answer = entry->CanSecondPass();
            break;
        case RightsCase::Use:
            answer = entry->CanUse();
            break;
    }
    // The row's text goes into the message, because the generated test name holds only its index.
    EXPECT_EQ(answer, c.expected) << c.what;
}

using R = RightsCase;
// Some rows need a second look. With a sealed group, ReadNoSeal is false despite the group's allow
// 0x1, as the argument spares only the entry's own seal; the entry's own allow ends the search
// before the group is asked. In the bin, deleting is allowed at the top although the database says
// no, and a group there passes this on to its content. Use is refused outside a database, where
// the reading rows say yes, and it falls back on the database's read flag, so the 0x1 bits do not
// help it.
INSTANTIATE_TEST_SUITE_P(
    Entries, RightsTable,
    ::testing::Values(
        R{"own deny beats own allow", R::Read, R::TopLevel, 0x1, 0x1, 0, 0, true, R::None, false},
        R{"own allow beats the database", R::Read, R::TopLevel, 0x1, 0, 0, 0, false, R::None, true},
        R{"top level asks the database", R::Read, R::TopLevel, 0, 0, 0, 0, false, R::None, false},
        R{"top level asks the database (yes)", R::Read, R::TopLevel, 0, 0, 0, 0, true, R::None,
          true},
        R{"other bits do not count", R::Read, R::TopLevel, 0x2, 0, 0, 0, false, R::None, false},
        R{"group allow", R::Read, R::InGroup, 0, 0, 0x1, 0, false, R::None, true},
        R{"group deny", R::Read, R::InGroup, 0, 0, 0, 0x1, true, R::None, false},
        R{"no collection", R::Read, R::Free, 0, 0, 0, 0, false, R::None, true},
        R{"collection without database", R::Read, R::NoDatabase, 0, 0, 0, 0, false, R::None, true},
        R{"sealed entry", R::Read, R::TopLevel, 0x1, 0, 0, 0, true, R::None, true},
        R{"sealed entry, seal checked", R::Read, R::TopLevel, 0x1, 0, 0, 0, true, R::Entry, false},
        R{"sealed entry, seal not checked", R::ReadNoSeal, R::TopLevel, 0, 0, 0, 0, true, R::Entry,
          true},
        R{"sealed group, seal not asked", R::ReadNoSeal, R::InGroup, 0, 0, 0x1, 0, true, R::Group,
          false},
        R{"own allow decides before the sealed group", R::ReadNoSeal, R::InGroup, 0x1, 0, 0, 0,
          true, R::Group, true},
        R{"modify", R::Modify, R::TopLevel, 0x2, 0, 0, 0, false, R::None, true},
        R{"modify from the database", R::Modify, R::InGroup, 0, 0, 0, 0, false, R::None, false},
        R{"insert deny", R::Insert, R::TopLevel, 0, 0x4, 0, 0, true, R::None, false},
        R{"share needs its bit", R::Share, R::TopLevel, 0x1, 0, 0, 0, false, R::None, false},
        R{"share", R::Share, R::InGroup, 0, 0, 0x20000, 0, false, R::None, true},
        R{"seal", R::Seal, R::TopLevel, 0x40000, 0, 0, 0, false, R::None, true},
        R{"second password", R::SecondPass, R::TopLevel, 0, 0, 0, 0, true, R::None, true},
        R{"second password deny", R::SecondPass, R::InGroup, 0, 0, 0, 0x80000, true, R::None,
          false},
        R{"delete outside the bin", R::Delete, R::TopLevel, 0, 0, 0, 0, false, R::None, false},
        R{"delete at the top of the bin", R::Delete, R::TrashTop, 0, 0, 0, 0, false, R::None, true},
        R{"delete at the top of the bin, denied", R::Delete, R::TrashTop, 0, 0x8, 0, 0, false,
          R::None, false},
        R{"delete deeper in the bin follows the group", R::Delete, R::InTrashGroup, 0, 0, 0, 0,
          false, R::None, true},
        R{"delete deeper in the bin, group denied", R::Delete, R::InTrashGroup, 0, 0, 0, 0x8, true,
          R::None, false},
        R{"use without collection", R::Use, R::Free, 0, 0, 0, 0, true, R::None, false},
        R{"use without database", R::Use, R::NoDatabase, 0, 0, 0, 0, true, R::None, false},
        R{"use asks the database's read", R::Use, R::InGroup, 0, 0, 0, 0, true, R::None, true},
        R{"use asks the database's read (no)", R::Use, R::InGroup, 0x1, 0, 0x1, 0, false, R::None,
          false},
        R{"use by the group's bit", R::Use, R::InGroup, 0, 0, 0x2000, 0, false, R::None, true}),
    [](const ::testing::TestParamInfo<RightsCase>& row) {
        // Test names must be unique and may hold only letters, digits and underscores, which the
        // texts in the rows do not keep to.
        return "Row" + std::to_string(row.index);
    });

TEST_F(EntryTest, RightsTextAndAutoComplete) {
    TInfo2Item free;
    EXPECT_EQ(free.GetRightsString(), "");  // no flags, no database
    // Deny bits are taken out of the allowed ones: 0x2001 with 0x2 makes 0x2003, and denying 0x2
    // leaves 0x2001.
    free.AccessAllowFlag = 0x2001 | 0x2;
    free.AccessDenyFlag = 0x2;
    EXPECT_EQ(free.GetRightsString(), RightsToStr(0x2001));

    TPassFile db;
    // The item below has no flags of its own, so its text comes from the database's AccessRights.
    db.AccessRights = 0x2003;
    TInfo2Item& item = db.Passwords().Add();
    EXPECT_EQ(item.GetRightsString(), RightsToStr(0x2003));

    item.Template = "<USER><ENTER>";
    // The answer depends on the kind as well as on the key sequence: with the same Template it is
    // yes for a password, no for an identity and yes again for icECCard. Losing the right to read
    // turns it off in any case.
    EXPECT_TRUE(item.CanAutoComplete());
    item.SetInfoClass(icIdentity);
    EXPECT_FALSE(item.CanAutoComplete());
    item.SetInfoClass(icECCard);
    EXPECT_TRUE(item.CanAutoComplete());
    db.CanRead = false;
    EXPECT_FALSE(item.CanAutoComplete());
}

// "name/type/h" per field: the type only where it is not text, h when hidden.
std::string Layout(const TCrwFields& fields) {
    std::string text;
    for (const TCrwField& f : fields) {
        text += f.name;
        // Types are written as their numbers, so renumbering the field types would break the
        // expected layouts below.
        if (f.Type_ != ftText) {
            text += "/" + std::to_string(f.Type_);
        }
        if (!f.Visible) {
            text += "/h";
        }
        text += ";";
    }
    return text;
}

// Expected layouts in the notation of Layout. They pin the order, names, types and visibility of
// the fields a kind prescribes; the order matters because values are matched to fields by
// position.
TEST_F(EntryTest, FieldLayoutsOfTheKinds) {
    const struct {
        TInfoClass kind;
        const char* layout;
    } cases[] = {
        {icCreditCard,
         "IDS_CardType/4/h;IDS_CardHolder;IDS_CardNumber/10;IDS_CardExpires/3;IDS_CardCode/11;"
         "IDS_CardPhone;IDS_CardURL/8;IDS_CardAdditionalCode;IDS_CardAdditionalInfo;"
         "IDS_CardPIN/11;"},
        {icLicense,
         "IDS_LicenseProduct/h;IDS_LicenseVersion/h;IDS_LicenseName;IDS_LicenseKey;"
         "IDS_LicenseAdditionalKey;IDS_LicenseURL/8;IDS_LicenseProtected/5/h;"
         "IDS_LicenseUserName;IDS_LicensePassword/11;IDS_LicensePurchaseDate/3/h;"
         "IDS_LicenseOrderNumber;IDS_LicenseEmail/7;IDS_LicenseExpires/3/h;"},
        {icIdentity,
         "IDS_IdentityName;IDS_IdentityEmail;IDS_IdentityFirstName;IDS_IdentityLastName;"
         "IDS_IdentityCompany;IDS_IdentityAddress1;IDS_IdentityAddress2;IDS_IdentityCity;"
         "IDS_IdentityState;IDS_IdentityZIP;IDS_IdentityCountry;IDS_IdentityPhone;"
         "IDS_IdentityWebsite/8;IDS_IdentityBirthDate/3;IDS_IdentityMobile;IDS_IdentityFax;"
         "IDS_IdentityHouseNumber;"},
        {icInformation, "IDS_InformationText/2/h;"},
        {icECCard,
         "IDS_ECHolder;IDS_ECAccountNumber;IDS_ECBLZ;IDS_ECBankName;IDS_ECBIC;IDS_ECIBAN;"
         "IDS_ECCardNumber/10;IDS_ECPhone/h;IDS_ECLegitimacyID;IDS_ECPIN/11/h;"},
        {icDocument, "IDS_DocumentSize/4/h;IDS_DocumentFolder/h;IDS_DocumentFile/h;"},
        {icPuTTy, "IDS_PuTTyProtocol/h;IDS_PuTTyKeyFile;IDS_PuTTyKeyPassword/1;IDS_PuTTyPort/4;"},
        {icTeamViewer, "IDS_TeamViewerMode/h;"},
        {icPasskey,
         "IDS_PasskeyCoseAlg/4/h;IDS_PasskeySignCounter/4/h;IDS_PasskeyCredentialId;"
         "IDS_PasskeyRelyingPartyId;IDS_PasskeyRelyingPartyName;IDS_PasskeyUserId;"
         "IDS_PasskeyPrivateKey/h;"},
        {icEncryptedFile, "x;"},
        {icRDP, "x;"},
        {icCertificate, "x;"},
        {icCustom, "x;"},
    };
    for (const auto& c : cases) {
        TInfo2Item item;
        // One visible text field exists beforehand. Kinds with a layout rename it into their first
        // field, while kinds without one leave it alone, which gives the "x;" rows.
        item.Fields().Add().name = "x";
        item.SetInfoClass(c.kind);
        EXPECT_EQ(Layout(item.Fields()), c.layout) << c.kind;
        EXPECT_EQ(item.InfoClass(), c.kind);
    }
}

// Changing the kind reshapes the field list in place by position: existing fields keep their
// values, missing ones are added and surplus ones are cut. Three fields become ten for a card,
// stay ten for a password and shrink to one for an information entry.
TEST_F(EntryTest, KindChangesKeepValuesAndAddFields) {
    TInfo2Item item;
    for (const char* v : {"Visa", "A. Holder", "4111111111111111"}) {
        TCrwField& f = item.Fields().Add();
        f.name = "custom";
        // A type other than text shows where the layout sets one and where it does not. The second
        // card field has no type in its layout, so ftEmail survives there.
        f.Type_ = ftEmail;
        f.SetValue(v);
    }
    item.SetInfoClass(icCreditCard);
    ASSERT_EQ(item.Fields().Count(), 10u);
    EXPECT_EQ(item.Fields()[0].GetValue(), "Visa");
    EXPECT_EQ(item.Fields()[1].GetValue(), "A. Holder");
    EXPECT_EQ(item.Fields()[1].Type_, ftEmail);  // the table leaves its type
    EXPECT_EQ(item.Fields()[2].GetValue(), "4111111111111111");
    EXPECT_EQ(item.Fields()[3].Value, "");
    EXPECT_TRUE(item.Fields()[3].Visible);

    const std::string before = Layout(item.Fields());
    item.SetInfoClass(icPassword);
    // The password kind has no layout to impose, so switching to it must not remove the card's
    // fields and their values.
    EXPECT_EQ(Layout(item.Fields()), before);
    EXPECT_EQ(item.Fields().Count(), 10u);

    item.SetInfoClass(icInformation);  // fewer fields: cut from the end
    ASSERT_EQ(item.Fields().Count(), 1u);
    EXPECT_EQ(item.Fields()[0].GetValue(), "Visa");
}

// Gives every published property a value other than a new item's.
void FillAll(TInfo2Item& item) {
    const TClassInfo& info = TInfo2Item::StaticClassInfo();
    // Counts up with each property, so that two properties of one category get different numbers
    // and a mix-up between them shows.
    int n = 1;
    for (const TPropInfo* p : info.Properties()) {
        ++n;
        switch (p->Category()) {
            case TPropCategory::Ordinal:
                if (p->EnumInfo() != nullptr) {
                    // Moves to the next enum value and wraps at the end, so the result is valid
                    // and differs from the current one. With three names, 2 becomes (2 + 1) % 3 =
                    // 0.
                    p->SetOrd(item, (p->GetOrd(item) + 1) %
                                        static_cast<std::int64_t>(p->EnumInfo()->names.size()));
                } else {
                    p->SetOrd(item, 100 + 2 * n);  // fits every width, never a default
                }
                break;
            case TPropCategory::Float:
                // A quarter has an exact binary form, so the comparison after copying can ask for
                // equality.
                p->SetFloat(item, 40000.25 + n);
                break;
            case TPropCategory::Text:
                p->SetText(item, "v-" + p->Name());
                break;
            case TPropCategory::Strings:
                // Given out of order on purpose: the item sorts its masks, and a copy has to end
                // up with the same list.
                item.SetURLs({"*.b.com", "*.a.com"});
                break;
            // Collections get no content from the loop; they are filled by hand below.
            default:
                break;
        }
    }
    // The kind's layout made the fields; vary two of them.
    item.Fields()[0].SetValue("v1");
    item.Fields()[1].Visible = false;
    item.TANs().Add().SetValue("123");
    item.SubItems().Add().ID = "child";
    // The second level makes the comparison go down more than one step into the tree.
    item.SubItems()[0].SubItems().Add().ID = "grandchild";
    MemoryStream content(std::string("attached"));
    item.Attachments().Add().LoadFromStream(content);
    item.HistoryItems().Add().ID = "old version";
}

// Compares every published property, collections item by item.
void ExpectSameProperties(const TPersistent& a, const TPersistent& b, const std::string& path) {
    for (const TPropInfo* p : a.ClassInfo().Properties()) {
        const std::string where = path + p->Name();
        switch (p->Category()) {
            case TPropCategory::Ordinal:
            case TPropCategory::Int64:
                EXPECT_EQ(p->GetOrd(a), p->GetOrd(b)) << where;
                break;
            case TPropCategory::Float:
                EXPECT_EQ(p->GetFloat(a), p->GetFloat(b)) << where;
                break;
            case TPropCategory::Text:
                EXPECT_EQ(p->GetText(a), p->GetText(b)) << where;
                break;
            case TPropCategory::Variant:
                EXPECT_EQ(p->GetVariant(a), p->GetVariant(b)) << where;
                break;
            case TPropCategory::Strings:
                EXPECT_EQ(p->Lines(a), p->Lines(b)) << where;
                break;
            case TPropCategory::Collection:
                // Different counts leave this function at once, so the loop below cannot ask b for
                // an item it does not have.
                ASSERT_EQ(p->Count(a), p->Count(b)) << where;
                for (std::size_t i = 0; i < p->Count(a); ++i) {
                    ExpectSameProperties(p->Item(a, i), p->Item(b, i),
                                         where + "[" + std::to_string(i) + "].");
                }
                break;
            case TPropCategory::Object:
                // Object properties are passed over without a comparison.
                break;
        }
    }
    for (const TDefinedProp* d : a.ClassInfo().DefinedProperties()) {
        // Binary data lies outside the published properties and would otherwise go unchecked.
        // Defined properties of other kinds are not compared.
        if (d->DataKind() == TDefinedProp::Kind::Binary) {
            EXPECT_EQ(d->GetBinary(a), d->GetBinary(b)) << path + d->Name();
        }
    }
}

TEST_F(EntryTest, AssignToCopiesEveryProperty) {
    TInfo2Item source;
    FillAll(source);
    // The filler must have changed every property, or the comparison proves little.
    const TInfo2Item fresh;
    // Compares the filled source with an untouched item. Without this, a property left at its
    // default would seem copied even if AssignTo skipped it. Categories other than text, float and
    // ordinal count as different here.
    for (const TPropInfo* p : TInfo2Item::StaticClassInfo().Properties()) {
        const bool differs =
            p->Category() == TPropCategory::Text      ? p->GetText(source) != p->GetText(fresh)
            : p->Category() == TPropCategory::Float   ? p->GetFloat(source) != p->GetFloat(fresh)
            : p->Category() == TPropCategory::Ordinal ? p->GetOrd(source) != p->GetOrd(fresh)
                                                      : true;
        EXPECT_TRUE(differs) << p->Name();
    }

    TPassFile db;
    TInfo2Item& group = db.Passwords().Add();
    group.IsGroup = true;
    // A very old change date on the group makes it visible that assigning to an item inside raises
    // the group's date.
    group.SetCDate(1.0);
    TInfo2Item& dest = group.SubItems().Add();
    // Content that the source does not have: it has to be replaced, not joined with what is
    // copied.
    dest.Fields().Add().name = "replaced";
    dest.SubItems().Add();
    source.AssignTo(dest);
    ExpectSameProperties(source, dest, "");
    // Assigning changes what the item holds but not where it belongs in the tree.
    EXPECT_EQ(dest.Collection(), &group.SubItems());
    EXPECT_EQ(group.CDate(), source.CDate());  // the writer raised the group

    // Run-time state is not copied.
    source.LockedBy = "bob";
    source.Tag = 5;
    TInfo2Item other;
    // CopyPropsTo is the smaller copy: it takes the properties, fields, TANs and URL masks, the
    // fingerprint included, but leaves out sub-items, attachments and history.
    source.CopyPropsTo(other);
    EXPECT_EQ(other.LockedBy, "");
    EXPECT_EQ(other.Tag, 0);
    EXPECT_EQ(other.SubItems().Count(), 0u);
    EXPECT_EQ(other.Attachments().Count(), 0u);
    EXPECT_EQ(other.HistoryItems().Count(), 0u);
    EXPECT_EQ(other.Fields().Count(), source.Fields().Count());
    EXPECT_EQ(other.TANs().Count(), 1u);
    EXPECT_EQ(other.URLs(), source.URLs());
    EXPECT_EQ(other.FingerPrint, source.FingerPrint);
}

TEST_F(EntryTest, AssignToCopiesFieldsBeforeTheKind) {
    TInfo2Item card;
    card.SetInfoClass(icCreditCard);
    card.Fields().Add().name = "extra 1";
    card.Fields().Add().name = "extra 2";
    TInfo2Item dest;  // a password entry: taking the card kind reshapes the copied fields
    // Twelve fields are copied first, then taking the card kind cuts them to its ten. In the
    // opposite order the two extra fields would remain.
    card.AssignTo(dest);
    EXPECT_EQ(dest.InfoClass(), icCreditCard);
    EXPECT_EQ(dest.Fields().Count(), 10u);
}

// An item makes its sub-items, TANs, attachments and history when it first
// holds one: until then it reads, writes and copies as with empty ones.
TEST_F(EntryTest, CollectionsNotMadeYetActAsEmptyOnes) {
    TInfo2Item bare;
    TInfo2Item emptied;
    // Brings over values such as the fingerprint and the creation time, which would otherwise make
    // the two streams differ for reasons that have nothing to do with collections.
    bare.CopyPropsTo(emptied);
    emptied.SubItems().Add();
    emptied.TANs().Add();
    emptied.Attachments().Add().FileName = "a.txt";
    emptied.HistoryItems().Add();
    // After adding and clearing, the collections exist but are empty, whereas bare has not made
    // them yet. Both states must write the same bytes.
    emptied.SubItems().Clear();
    emptied.TANs().Clear();
    emptied.Attachments().Clear();
    emptied.HistoryItems().Clear();
    const auto written = [](const TInfo2Item& item) {
        MemoryStream stream;
        WriteObjectStream(stream, item);
        return std::vector<std::uint8_t>(stream.Bytes().begin(), stream.Bytes().end());
    };
    EXPECT_EQ(written(bare), written(emptied));

    // A copy from an item without them empties the destination's own.
    TInfo2Item full;
    full.SubItems().Add();
    full.TANs().Add();
    full.Attachments().Add().FileName = "a.txt";
    full.HistoryItems().Add();
    // The missing collections of the source count as empty ones, so assigning has to clear the
    // destination's and not skip them.
    bare.AssignTo(full);
    EXPECT_EQ(full.SubItems().Count(), 0u);
    EXPECT_EQ(full.TANs().Count(), 0u);
    EXPECT_EQ(full.Attachments().Count(), 0u);
    EXPECT_EQ(full.HistoryItems().Count(), 0u);

    // Read back from the stream, each collection holds its items again.
    TInfo2Item source;
    source.SubItems().Add().ID = "child";
    source.TANs().Add().sNumber = "7";
    source.Attachments().Add().FileName = "b.txt";
    source.HistoryItems().Add().ID = "older";
    MemoryStream stream;
    WriteObjectStream(stream, source);
    // Writing leaves the position at the end, so the stream is rewound before it is read.
    stream.SetPosition(0);
    TInfo2Item read;
    ReadObjectStream(stream, read);
    // The checks go through the const accessors, so that looking at the collections is not what
    // brings them into being.
    ASSERT_EQ(std::as_const(read).SubItems().Count(), 1u);
    EXPECT_EQ(std::as_const(read).SubItems()[0].ID, "child");
    ASSERT_EQ(std::as_const(read).TANs().Count(), 1u);
    EXPECT_EQ(std::as_const(read).TANs()[0].sNumber, "7");
    ASSERT_EQ(std::as_const(read).Attachments().Count(), 1u);
    ASSERT_EQ(std::as_const(read).HistoryItems().Count(), 1u);
    EXPECT_EQ(std::as_const(read).HistoryItems()[0].ID, "older");
    // The history that was read must point to the item now holding it, not to the one that was
    // written.
    EXPECT_EQ(std::as_const(read).HistoryItems().Holder(), &read);
}

TEST_F(EntryTest, RestoringFromOwnVersionIsSafe) {
    TInfo2Item entry;
    entry.ID = "current";
    entry.SubItems().Add().ID = "child";
    // The version stored leaves out the sub-items, which is why the entry has none after it is
    // restored below.
    entry.AddToHistory(entry.HistoryItems());
    entry.HistoryItems()[0].ID = "version";
    // The source lies inside the destination's history, so AssignTo has to secure what it needs
    // before it replaces that history.
    entry.HistoryItems()[0].AssignTo(entry);  // frees the old history, the source with it
    EXPECT_EQ(entry.ID, "version");
    EXPECT_EQ(entry.HistoryItems().Count(), 0u);
    EXPECT_EQ(entry.SubItems().Count(), 0u);

    // And copying a group into its own child.
    TInfo2Item group;
    group.IsGroup = true;
    group.ID = "g";
    TInfo2Item& child = group.SubItems().Add();
    // The destination is part of the tree being copied. The child receives a copy of itself as it
    // was before, with no sub-items. Copying straight from the changing tree would keep finding
    // new content.
    group.AssignTo(child);
    EXPECT_EQ(child.ID, "g");
    ASSERT_EQ(child.SubItems().Count(), 1u);
    EXPECT_EQ(child.SubItems()[0].SubItems().Count(), 0u);
}

TEST_F(EntryTest, HistoryKeepsTheNewestVersions) {
    TPassFile db;
    TInfo2Item& group = db.Passwords().Add();
    group.IsGroup = true;
    TInfo2Item& entry = group.SubItems().Add();
    entry.SetPass("p");
    entry.Attachments().Add();
    // Seven versions, v0 to v6, just fill the history of a new database. The eighth, v7, pushes
    // out the oldest, so v1 comes first and v7 last.
    for (int i = 0; i < 7; ++i) {
        entry.ID = "v" + std::to_string(i);
        entry.AddToHistory(entry.HistoryItems());
    }
    ASSERT_EQ(entry.HistoryItems().Count(), 7u);
    entry.ID = "v7";
    entry.AddToHistory(entry.HistoryItems());
    ASSERT_EQ(entry.HistoryItems().Count(), 7u);
    EXPECT_EQ(entry.HistoryItems()[0].ID, "v1");
    const TInfo2Item& last = entry.HistoryItems()[6];
    EXPECT_EQ(last.ID, "v7");
    // A version keeps the fingerprint of its entry and its readable password, but not the
    // attachments.
    EXPECT_EQ(last.FingerPrint, entry.FingerPrint);
    EXPECT_EQ(last.GetPass(), "p");
    EXPECT_EQ(last.Attachments().Count(), 0u);

    db.MaxHistory = 0;  // treated as one
    // One call trims as far as needed: with a limit of one, seven old versions and a new one
    // shrink to a single version.
    entry.AddToHistory(entry.HistoryItems());
    EXPECT_EQ(entry.HistoryItems().Count(), 1u);

    // Outside a database nothing is trimmed.
    TInfo2Item loose;
    for (int i = 0; i < 9; ++i) {
        loose.AddToHistory(loose.HistoryItems());
    }
    EXPECT_EQ(loose.HistoryItems().Count(), 9u);
}

TEST_F(EntryTest, TemplatesShapeNewEntries) {
    TInfo2Item tmpl;
    tmpl.FingerPrint = "TEMPLATE-FP";
    tmpl.IsTemplate = true;
    tmpl.SetInfoClass(icCustom);
    tmpl.ImageIndex = 12;
    tmpl.Importance = 3;
    tmpl.Category = "Bank";
    tmpl.Tags = "t";
    tmpl.EDate = 50000;
    // The template has a login of its own and also a field of the user kind. The field wins, so
    // the entry ends up with "from field".
    tmpl.SetLogin("template login");
    // Only fkCustom stays a field of the new entry. The user, password, URL and comments kinds
    // fill the matching properties, while importance and category come from the template's own
    // properties, so "9" and "x" are not used.
    const struct {
        const char* name;
        TFieldKind kind;
        const char* value;
    } fields[] = {
        {"Branch", fkCustom, "north"}, {"USER", fkUser, "from field"},
        {"PASS", fkPass, "pw"},        {"URL", fkURL, "https://bank"},
        {"COMMENTS", fkComments, "c"}, {"IMPORTANCE", fkImportance, "9"},
        {"CATEGORY", fkCategory, "x"},
    };
    for (const auto& f : fields) {
        TCrwField& field = tmpl.Fields().Add();
        field.name = f.name;
        field.Kind = f.kind;
        field.SetValue(f.value);
    }

    TInfo2Item entry;
    entry.FingerPrint = "ENTRY-FP";
    // This field is dropped when the template shapes the entry, whereas the attachment and the
    // history version added below must survive.
    entry.Fields().Add().name = "old";
    MemoryStream content(std::string("keep me"));
    entry.Attachments().Add().LoadFromStream(content);
    entry.AddToHistory(entry.HistoryItems());
    entry.ApplyTemplate(tmpl);

    EXPECT_EQ(entry.FingerPrint, "ENTRY-FP");
    EXPECT_FALSE(entry.IsTemplate);
    EXPECT_EQ(entry.InfoClass(), icCustom);
    // The entry keeps its own fingerprint and remembers the template's, so the two stay distinct
    // items with a link between them.
    EXPECT_EQ(entry.InfoTemplate, "TEMPLATE-FP");
    EXPECT_EQ(entry.ImageIndex, 12);
    EXPECT_EQ(entry.GetLogin(), "from field");
    EXPECT_EQ(entry.GetPass(), "pw");
    EXPECT_EQ(entry.GetURL(), "https://bank");
    EXPECT_EQ(entry.GetComment(), "c");
    EXPECT_EQ(entry.Importance, 3);  // the template's own, not the field's
    EXPECT_EQ(entry.Category, "Bank");
    ASSERT_EQ(entry.Fields().Count(), 1u);
    EXPECT_EQ(entry.Fields()[0].name, "Branch");
    EXPECT_EQ(entry.Fields()[0].GetValue(), "north");
    EXPECT_EQ(entry.Attachments().Count(), 1u);
    EXPECT_EQ(entry.HistoryItems().Count(), 1u);
}

TEST_F(EntryTest, PathsLocationsAndOwners) {
    TPassFile db;
    db.OwnerID = "db-owner";
    TInfo2Item& a = db.Passwords().Add();
    a.IsGroup = true;
    // The name ends in a backslash, the character that also separates path parts. FullPath joins
    // to A\\B\E and folds the doubled separator into A\B\E; GetLocation keeps it and gives \A\\B.
    a.ID = "A\\";
    TInfo2Item& b = a.SubItems().Add();
    b.IsGroup = true;
    b.ID = "B";
    TInfo2Item& e = b.SubItems().Add();
    e.ID = "E";
    EXPECT_EQ(e.FullPath(), "A\\B\\E");
    EXPECT_EQ(e.GetLocation(), "\\A\\\\B");
    EXPECT_EQ(a.GetLocation(), "\\");
    EXPECT_EQ(e.ParentItem(), &b);
    EXPECT_EQ(a.ParentItem(), nullptr);
    TInfo2Item free;
    free.ID = "x\\\\y";
    EXPECT_EQ(free.FullPath(), "x\\\\y");  // only items in a collection collapse
    EXPECT_EQ(free.GetLocation(), "\\");

    // The owner is looked up from the item towards the root, and the first one set counts. Here e,
    // b and a have none, so the database answers; once b has one, b answers.
    EXPECT_EQ(e.GetOwnerID(), "db-owner");
    b.OwnerID = "b-owner";
    EXPECT_EQ(e.GetOwnerID(), "b-owner");
    EXPECT_EQ(free.GetOwnerID(), "");

    e.FingerPrint = "0A1B2C3D-0000-4000-8000-00000000ABCD";
    // The document name is the fingerprint in lower case without its hyphens.
    EXPECT_EQ(e.GetDocumentNameInDB(), "0a1b2c3d00004000800000000000abcd");

    EXPECT_EQ(a.GetPasswordsCount(), 1);
    EXPECT_EQ(a.GetGroupsCount(), 1);
    // Both counts go through the whole tree and leave out the group asked: first b and e, then one
    // more group and one more entry two levels down.
    b.SubItems().Add().IsGroup = true;
    b.SubItems().Add();
    EXPECT_EQ(a.GetPasswordsCount(), 2);
    EXPECT_EQ(a.GetGroupsCount(), 2);
}

TEST_F(EntryTest, MovingThroughTheRecycleBin) {
    TPassFile db;
    TInfo2Item& a = db.Passwords().Add();
    a.IsGroup = true;
    a.ID = "A";
    TInfo2Item& b = a.SubItems().Add();
    b.IsGroup = true;
    b.ID = "B";
    TInfo2Item& e = b.SubItems().Add();
    TInfo2Item& top = db.Passwords().Add();

    // Moving passes on the item object itself, so the references taken above stay valid through
    // the whole test. On the way into the bin the item notes the fingerprint of its former group
    // in SourceID.
    e.SetCollection(db.TrashCan());
    EXPECT_EQ(e.Collection(), &db.TrashCan());
    EXPECT_EQ(e.SourceID, b.FingerPrint);
    EXPECT_EQ(e.GetOriginalCollection(), &b.SubItems());
    EXPECT_EQ(e.GetOriginalLoocation(), "\\A\\B");
    EXPECT_EQ(b.SubItems().Count(), 0u);

    top.SetCollection(db.TrashCan());
    // An item from the top level has no group to note. In the bin, an empty SourceID therefore
    // leads back to the database's top collection.
    EXPECT_EQ(top.SourceID, "");
    EXPECT_EQ(top.GetOriginalCollection(), &db.Passwords());
    EXPECT_EQ(top.GetOriginalLoocation(), "");
    EXPECT_EQ(b.GetOriginalCollection(), nullptr);  // not in the bin

    e.SetCollection(b.SubItems());  // restored: no longer in the bin
    EXPECT_EQ(e.SourceID, "");
    // a contains b, so this move would cut the tree off from its root and make it contain itself.
    // It is refused with an exception.
    EXPECT_THROW(a.SetCollection(b.SubItems()), Exception);  // into its own tree

    // Between databases the whole tree takes the new one.
    TPassFile other;
    // e is two groups below a, so this shows the new database reaching the whole depth, down to
    // the history collections.
    a.SetCollection(other.Passwords());
    EXPECT_EQ(e.Database(), &other);
    EXPECT_EQ(e.HistoryItems().Database(), &other);
    // Detach hands over ownership. The pointer has to be kept until Adopt takes it, because b and
    // e live inside the detached item.
    std::unique_ptr<TInfo2Item> detached = a.Detach();
    EXPECT_EQ(e.Database(), nullptr);
    EXPECT_EQ(other.Passwords().Count(), 0u);
    db.Passwords().Adopt(std::move(detached));
    EXPECT_EQ(e.Database(), &db);
}

// The rate is 100 times the count, divided by the whole days of age plus one, rounded, and then
// sorted into five bands. Five uses in 9.5 days give 500 / 10 = 50, band 2; nine give 90, band 3;
// three in 1.5 days give 300 / 2 = 150, band 4; seven give 350, band 5.
TEST_F(EntryTest, UsageFrequencyBands) {
    const struct {
        int count;
        double daysAgo;
        int band;
    } cases[] = {
        // Whole days only, so the ages sit between two day boundaries.
        {0, 0, 1},       {2, 0, 5},   {1, 0.5, 4}, {1, 4.5, 1},  // 100 / 5 = 20
        {5, 9.5, 2},     {9, 9.5, 3}, {3, 1.5, 4}, {7, 1.5, 5},
        {41, 199.5, 1},   // 20.5 rounds to the even 20
        {101, 199.5, 2},  // 50.5 to 50
    };
    for (const auto& c : cases) {
        TInfo2Item item;
        item.UsageCount = c.count;
        item.Created = Now() - c.daysAgo;
        EXPECT_EQ(item.UsageFrequency(), c.band) << c.count << " in " << c.daysAgo;
    }
}

TEST_F(EntryTest, UpdateImageTakesTheChecksumOfTheCustomIconInUse) {
    TIconItems icons;
    icons.Add().CRC = 0x111;
    icons.Add().CRC = 0x222;
    icons[1].Hidden = true;
    const struct {
        bool custom;
        std::int32_t index;
        std::uint32_t crc;
    } cases[] = {
        {true, 0, 0x111}, {true, 1, 0},  // a hidden icon counts as none
        {true, 2, 0},     {true, -1, 0}, {false, 0, 0},
    };
    for (const auto& c : cases) {
        TInfo2Item item;
        // Starts with a checksum that no icon has, so the rows expecting 0 show that an old value
        // is cleared and not merely left alone.
        item.ImageCRC = 0x999;
        item.ImageCustom = c.custom;
        item.ImageIndex = c.index;
        item.UpdateImage(icons);
        EXPECT_EQ(item.ImageCRC, c.crc) << c.custom << " " << c.index;
    }
}

TEST_F(EntryTest, AddressesMatchTheUrlOrAMask) {
    TInfo2Item item;
    EXPECT_FALSE(item.IsURLMatches("https://example.com"));
    // Nothing matches while the URL is empty, not even through a mask that fits. The same mask
    // works below once SetURL was called.
    item.AddURL("*.example.org");
    EXPECT_FALSE(item.IsURLMatches("https://a.example.org"));  // no URL: never
    item.SetURL("https://www.Example.com/login?next=1");
    for (const char* address :
         {"http://example.com/login", "https://EXAMPLE.com/login?x", "example.com/login"}) {
        EXPECT_TRUE(item.IsURLMatches(address)) << address;
    }
    EXPECT_FALSE(item.IsURLMatches("https://example.com/other"));
    EXPECT_TRUE(item.IsURLMatches("https://mail.EXAMPLE.org"));
    EXPECT_FALSE(item.AddURL("*.EXAMPLE.ORG"));  // already there
    item.AddURL("[bad");
    // A malformed mask matches nothing, not even an address with the very same text.
    EXPECT_FALSE(item.IsURLMatches("[bad"));
    // The list is sorted and freed of duplicates without regard to case. Of "A" and "a" the first
    // one given stays, so four masks become three.
    item.SetURLs({"b", "A", "a", "c"});
    EXPECT_EQ(item.URLs(), (std::vector<std::string>{"A", "b", "c"}));
}

TEST_F(EntryTest, LearnsFromWebForms) {
    TInfo2Item item;
    // The first text input becomes the login and the password input the password, whatever the
    // case of its type. Inputs without a value and the checkbox are passed over, and the rest
    // become fields. The order of the inputs gives the order in the key sequence.
    item.LoadFromWebForm(
        "<forms><form><fields>"
        "<input name=\"U\" type=\"text\">user</input>"
        "<input name=\"skip\" type=\"text\"></input>"
        "<input name=\"P\" type=\"PASSWORD\">pw</input>"
        "<input name=\"C\" type=\"number\">42</input>"
        "<input type=\"email\">a@b</input>"
        "<input name=\"X\" type=\"checkbox\">on</input>"
        "</fields></form></forms>");
    EXPECT_EQ(item.GetLogin(), "user");
    EXPECT_EQ(item.LoginId, "U");
    EXPECT_EQ(item.GetPass(), "pw");
    EXPECT_EQ(item.PassId, "P");
    ASSERT_EQ(item.Fields().Count(), 2u);
    EXPECT_EQ(item.Fields()[0].name, "C");
    EXPECT_EQ(item.Fields()[0].InputId, "C");
    EXPECT_EQ(item.Fields()[0].GetValue(), "42");
    // An input without a name is called after its position, counted from 0 over all inputs, the
    // skipped one included: U is 0, skip 1, P 2, C 3 and this one 4.
    EXPECT_EQ(item.Fields()[1].name, "fld_4");
    EXPECT_EQ(item.Template, "<USER><TAB><PASS><TAB><C><TAB><fld_4><ENTER>");

    // A form without fields ends the learning; the key sequence stays.
    TInfo2Item other;
    other.Template = "kept";
    // The inputs need not be called "input", as the "i" element here is learned too. The login
    // found before the empty form is kept, but without a complete pass the key sequence is not
    // replaced.
    other.LoadFromWebForm(
        "<forms><form><fields><i name=\"U\" type=\"text\">u</i></fields></form>"
        "<form/></forms>");
    EXPECT_EQ(other.GetLogin(), "u");
    EXPECT_EQ(other.Template, "kept");
    other.LoadFromWebForm("");
    EXPECT_EQ(other.Template, "kept");
}

}  // namespace
}  // namespace cv::entry_test
