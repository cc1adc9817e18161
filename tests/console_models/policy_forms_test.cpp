// The server policies form, the client policy tables and the value editor:
// what they show of a policy, what they write back, and that a value nobody
// touched stays exactly as it came.

#include <gtest/gtest.h>

#include <functional>

#include "common/model/policies.h"
#include "common/model/policy_container.h"
#include "common/model/request_documents.h"
#include "console/models/policies/client_policy_form.h"
#include "console/models/policies/policy_requests.h"
#include "console/models/policies/server_policy_form.h"

namespace cv::policy_forms_test {
namespace {

// The policy as the text of its request document, so two states of a policy can be compared with
// one string comparison. The test of an unchanged OK takes it before the form exists and again
// after Store. Only values that the document carries take part in that comparison.
std::string PolicyXml(const TCRVPolicyObject& policy) {
    return PolicyRequestDocument(policy);
}

// ---- Server policies

TEST(ServerPolicyForm, OfflineLimitLoadsInHoursOrDaysAndKeepsWhatTheBoxCannotShow) {
    // One row runs a whole round trip. The hours go into the policy, the next three members are
    // what the form must show of them, edit plays the user, and stored is the number of hours
    // expected after Store.
    struct Case {
        std::int32_t hours;
        bool on;
        int number;
        bool days;
        std::function<void(ServerPolicyFields&)> edit;
        std::int32_t stored;
    };
    // Stands for pressing OK without touching anything. The loop calls edit on every row, and an
    // empty std::function would throw std::bad_function_call there.
    const auto none = [](ServerPolicyFields&) {};
    // 48 divides by 24, so it opens as 2 days, while 36 does not and stays 36 hours. 0 means no
    // limit, and the box then offers 7 days. 1001 opens as 999 hours; switching only the unit
    // counts as a change, so 999 * 24 = 23976 replaces it. A number typed while the limit is off
    // is not stored, and switching a limit off stores 0.
    const Case cases[] = {
        {48, true, 2, true, none, 48},
        {36, true, 36, false, none, 36},
        {0, false, 7, true, none, 0},
        // Beyond the box: shown at its end, kept unless changed.
        {1001, true, 999, false, none, 1001},
        {1001, true, 999, false, [](ServerPolicyFields& f) { f.limitInDays = true; }, 999 * 24},
        {0, false, 7, true,
         [](ServerPolicyFields& f) {
             // The unit is still days from loading, so switching on with 999 gives 999 * 24 =
             // 23976 hours.
             f.limitOffline = true;
             f.limitNumber = 999;
         },
         23976},
        {0, false, 7, true, [](ServerPolicyFields& f) { f.limitNumber = 12; }, 0},
        {72, true, 3, true, [](ServerPolicyFields& f) { f.limitOffline = false; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hours);
        TCRVPolicyObject policy;
        policy.SetAccessLimitHours(c.hours);
        ServerPolicyForm form(policy);
        EXPECT_EQ(form.Fields().limitOffline, c.on);
        EXPECT_EQ(form.Fields().limitNumber, c.number);
        EXPECT_EQ(form.Fields().limitInDays, c.days);
        // Checked before the edit runs: the limit's controls follow the loaded on/off state, so
        // they are disabled for 0 hours.
        EXPECT_EQ(form.LimitControlsEnabled(), c.on);
        c.edit(form.Fields());
        form.Store(policy);
        EXPECT_EQ(policy.AccessLimitHours(), c.stored);
    }
}

TEST(ServerPolicyForm, EntryTypeBoxesChangeOnlyTheirOwnBits) {
    // A box number is also the bit number in the stored mask: box 3 stands for the value 8, box 13
    // for 0x2000.
    struct Case {
        std::uint32_t loaded;
        int unchecked;  // box cleared before OK, -1 none
        int checked;    // box set before OK, -1 none
        std::uint32_t stored;
    };
    // Clearing box 3 takes 8 away, so 0xFFFFFFFF becomes 0xFFFFFFF7 with bit 31 still set. Setting
    // box 13 adds 0x2000, so 0x5 becomes 0x2005. Clearing box 0 of 0x80000001 leaves 0x80000000, a
    // mask with no box set that must still not turn into 0.
    const Case cases[] = {
        {0x7FFFFFFF, -1, -1, 0x7FFFFFFF},
        // Bit 31 and the bits beyond the fourteen types stay as they were.
        {0xFFFFFFFF, 3, -1, 0xFFFFFFF7},
        {0x00000005, -1, 13, 0x00002005},
        {0x80000001, 0, -1, 0x80000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        TCRVPolicyObject policy;
        policy.SetInfoClasses(c.loaded);
        ServerPolicyForm form(policy);
        for (std::size_t bit = 0; bit < kEntryTypeBoxes; ++bit) {
            // The shift binds tighter than the &, so this picks out a single bit. For 0x5 the
            // boxes 0 and 2 are set and all others are clear.
            EXPECT_EQ(form.Fields().entryTypes[bit], (c.loaded >> bit & 1) != 0) << bit;
        }
        // The test for -1 has to come before the cast, which would otherwise turn it into a huge
        // index.
        if (c.unchecked >= 0) {
            form.Fields().entryTypes[static_cast<std::size_t>(c.unchecked)] = false;
        }
        if (c.checked >= 0) {
            form.Fields().entryTypes[static_cast<std::size_t>(c.checked)] = true;
        }
        form.Store(policy);
        EXPECT_EQ(policy.InfoClasses(), c.stored);
    }
    EXPECT_EQ(ServerPolicyForm::EntryTypeCaption(1), "Credit Card");
    EXPECT_EQ(ServerPolicyForm::EntryTypeCaption(13), "Passkey");
}

TEST(ServerPolicyForm, OkWithoutChangesSendsThePolicyAsItCame) {
    // Values no control shows as they are: a rights value that is text, a
    // length beyond the spin, groups beyond the four boxes.
    TCRVPolicyObject policy;
    // Text where a right is expected. The form shows it as not defined, yet Store must leave the
    // text alone instead of writing null over it.
    policy.SetValue(TPolicyValue::AllowRead, TVariant("yes"));
    // An integer in place of a boolean. The form reads 1 as enabled.
    policy.SetValue(TPolicyValue::AllowPrint, TVariant(std::int32_t{1}));
    // The form shows at most 255 for the length, so writing back the displayed number would
    // shorten the policy's 400.
    policy.SetValue(TPolicyValue::PolicyMinLength, TVariant(std::int32_t{400}));
    // 0x31 has the bits 0, 4 and 5. Only bit 0 belongs to one of the four boxes, whose masks are
    // 1, 2, 4 and 8.
    policy.SetValue(TPolicyValue::PolicySelectedGroups, TVariant(std::int32_t{0x31}));
    policy.SetValue(TPolicyValue::PolicyMinGroups, TVariant(std::int32_t{0}));
    policy.SetAccessLimitHours(1001);
    // Bits 0 and 1 have boxes, bit 31 has none.
    policy.SetInfoClasses(0x80000003);
    policy.SetTimeServer("ntp.example");
    // Taken before the form is built, so a change made while loading would show up as well as one
    // made by Store.
    const std::string before = PolicyXml(policy);

    ServerPolicyForm form(policy);
    EXPECT_EQ(form.Fields().rights[0], PolicySetting::NotDefined);
    EXPECT_EQ(form.Fields().rights[7], PolicySetting::Enabled);
    EXPECT_EQ(form.Fields().minLength, 255);
    // No separate flag is set here: a time server name in the policy is enough to open the form
    // with the box checked and the test enabled.
    EXPECT_TRUE(form.Fields().useTimeServer);
    EXPECT_TRUE(form.TestEnabled());
    form.Store(policy);
    EXPECT_EQ(PolicyXml(policy), before);

    // What is changed is written, and only that.
    form.Fields().rights[0] = PolicySetting::Disabled;
    form.Fields().rights[7] = PolicySetting::NotDefined;
    form.Fields().useTimeServer = false;
    form.Store(policy);
    EXPECT_EQ(policy.Value(TPolicyValue::AllowRead), TVariant(false));
    EXPECT_TRUE(policy.Value(TPolicyValue::AllowPrint).IsNull());
    EXPECT_EQ(policy.TimeServer(), "");
    EXPECT_EQ(policy.Value(TPolicyValue::PolicyMinLength), TVariant(std::int32_t{400}));
    EXPECT_EQ(policy.AccessLimitHours(), 1001);
}

TEST(ServerPolicyForm, SymbolTypesKeepOneAndPullTheLeastCountDown) {
    TCRVPolicyObject policy;
    policy.SetValue(TPolicyValue::PolicyForce, TVariant(true));
    policy.SetValue(TPolicyValue::PolicySelectedGroups, TVariant(std::int32_t{15}));
    policy.SetValue(TPolicyValue::PolicyMinGroups, TVariant(std::int32_t{3}));
    ServerPolicyForm form(policy);
    // ToggleSymbol takes the mask of a type, not its index. From 15 with a least count of 3,
    // clearing 1 leaves 14: three types, so the count still fits. Clearing 2 leaves 12 and pulls
    // the count to 2, and clearing 4 leaves 8 and pulls it to 1. It returns true only in the
    // refused case below.
    EXPECT_FALSE(form.ToggleSymbol(1, false));
    EXPECT_FALSE(form.ToggleSymbol(2, false));
    EXPECT_EQ(form.Fields().minGroups, 2);
    EXPECT_FALSE(form.ToggleSymbol(4, false));
    EXPECT_EQ(form.Fields().minGroups, 1);
    // The last one stays, and says so once.
    EXPECT_TRUE(form.ToggleSymbol(8, false));
    EXPECT_EQ(form.Fields().selectedGroups, 8U);
    EXPECT_EQ(form.Fields().minGroups, 1);
    // Adding a type gives 8 + 2 = 10, but the least count does not climb back: it was lowered to 1
    // and is stored as 1.
    EXPECT_FALSE(form.ToggleSymbol(2, true));
    EXPECT_EQ(form.Fields().selectedGroups, 10U);
    form.Store(policy);
    EXPECT_EQ(policy.IntValue(TPolicyValue::PolicySelectedGroups), 10);
    EXPECT_EQ(policy.IntValue(TPolicyValue::PolicyMinGroups), 1);
}

TEST(ServerPolicyForm, RestoreDefaultsLeavesTheOfflineLimitAndTheClock) {
    TCRVPolicyObject policy;
    policy.SetAccessLimitHours(36);
    policy.SetTimeServer("ntp.example");
    // This mask and the two rights below differ from the defaults on purpose, so that the reset
    // can be seen.
    policy.SetInfoClasses(0x1);
    policy.SetValue(TPolicyValue::AllowRead, TVariant(false));
    policy.SetValue(TPolicyValue::AllowPrint, TVariant(false));
    ServerPolicyForm form(policy);
    form.RestoreDefaults();
    EXPECT_EQ(form.Fields().rights[0], PolicySetting::NotDefined);
    EXPECT_EQ(form.Fields().rights[7], PolicySetting::Enabled);
    // RestoreDefaults changes the fields of the form. The policy itself is checked only after
    // Store.
    EXPECT_EQ(form.Fields().minLength, 10);
    EXPECT_EQ(form.Fields().minGroups, 3);
    EXPECT_EQ(form.Fields().selectedGroups, 15U);
    EXPECT_TRUE(form.Fields().policyForce && form.Fields().dictionary &&
                form.Fields().includeAtLeast);
    form.Store(policy);
    // A right reset to not defined is stored as null, which is different from a stored false.
    EXPECT_TRUE(policy.Value(TPolicyValue::AllowRead).IsNull());
    EXPECT_EQ(policy.Value(TPolicyValue::AllowPrint), TVariant(true));
    // 0x3FFF is fourteen set bits, one for each entry type box.
    EXPECT_EQ(policy.InfoClasses(), 0x3FFFU);
    EXPECT_EQ(policy.AccessLimitHours(), 36);
    EXPECT_EQ(policy.TimeServer(), "ntp.example");
}

// ---- Client policy tables and the value editor

// A container with values the editors cannot show as they are.
void MakeOdd(TPolicyContainer& policy) {
    policy.Active = true;
    policy.Token = "token";
    // Above 730, the highest value the editor of this policy accepts.
    policy.MasterPassword.MaxAge = 1000;
    // Bits 0, 1 and 4. Bit 4 lies outside the four symbol boxes and can get lost if the mask is
    // rebuilt from the boxes alone.
    policy.MasterPassword.SelectedGroups = 0x13;
    policy.MasterPassword.MinGroups = 0;
    policy.MasterPassword.IncludeAll = true;
    // Must be false here: the editor for 0x40003 turns it on even without an edit, and the test of
    // an unchanged OK relies on seeing that change.
    policy.AllowedLocations.ROZazava = false;
    policy.OptionsPolicy.ShowPassword = 7;
    policy.OptionsPolicy.CloseIdle = -1;
    policy.OptionsPolicy.ClipDel = 9000;
    policy.OptionsPolicy.Expiration = 42;
    // The editor shows this text trimmed, so the spaces reveal whether the displayed text was
    // written back untouched.
    policy.OptionsPolicy.DefDomain = "  corp  ";
    policy.OptionsPolicy.UseAddOnPassword = 9;
}

// Every value of the container as text; its stored bytes are encrypted
// afresh on each save, so they cannot be compared.
std::string Dump(const TPolicyContainer& p) {
    // A field that is not listed in this function is not compared, so a new member of the
    // container has to be added here or a change to it goes unnoticed.
    std::string out = std::to_string(p.Active) + p.Token + std::to_string(p.TimeStamp) + ";";
    const auto& m = p.MasterPassword;
    // The members are brought to one type because a braced list in a range for needs a single
    // element type. The brace form also refuses to compile if a member could lose part of its
    // value.
    for (const std::int64_t v :
         {std::int64_t{m.History}, std::int64_t{m.MaxAge}, std::int64_t{m.MinAge},
          std::int64_t{m.MinLength}, std::int64_t{m.MeetCompexity}, std::int64_t{m.IncludeAll},
          std::int64_t{m.IncludeAtLeast}, std::int64_t{m.SelectedGroups},
          std::int64_t{m.MinGroups}}) {
        out += std::to_string(v) + ",";
    }
    const auto& l = p.AllowedLocations;
    for (const bool v : {l.Local, l.USB, l.Internet, l.ROZazava, l.Dropbox, l.GDrive, l.OneDrive,
                         l.OneDrive4B, l.Box, l.HiDrive}) {
        out += v ? '1' : '0';
    }
    const auto& a = p.ActionPolicy;
    for (const bool v :
         {a.ExportEnabled, a.PrintEnabled, a.SynchronizeEnabled, a.ExternalEncryptEnabled,
          a.ExternalDecryptEnabled, a.ExternalEraseEnabled, a.CopyToClipboardEnabled, a.TANsEnabled,
          a.SecondPassEnabled, a.InstallUSBEnabled, a.ReadTOTPSecrets}) {
        out += v ? '1' : '0';
    }
    const auto& o = p.OptionsPolicy;
    for (const std::int64_t v : {std::int64_t{o.UseLastFileAtStart},
                                 std::int64_t{o.StoreMRU},
                                 std::int64_t{o.ShowPassword},
                                 std::int64_t{o.CloseSessionChange},
                                 std::int64_t{o.CloseSuspend},
                                 std::int64_t{o.CloseAutoMinimize},
                                 std::int64_t{o.CloseOnMinimize},
                                 std::int64_t{o.CloseIdle},
                                 std::int64_t{o.AutoSave},
                                 std::int64_t{o.BackupOnSave},
                                 std::int64_t{o.BackupOnOpen},
                                 std::int64_t{o.NumberOfBackups},
                                 std::int64_t{o.AutoDeleteISFile},
                                 std::int64_t{o.StoreServerFile},
                                 std::int64_t{o.Expiration},
                                 std::int64_t{o.UpdateMode},
                                 std::int64_t{o.UpdateInterval},
                                 std::int64_t{o.ClipDel},
                                 std::int64_t{o.ClipCMA},
                                 std::int64_t{o.DefaultAuthMode},
                                 std::int64_t{o.InternetProtocol},
                                 std::int64_t{o.UseAddOnPassword},
                                 std::int64_t{o.VerifyCertificate},
                                 std::int64_t{o.LogonFormat}}) {
        out += std::to_string(v) + ",";
    }
    // The brackets keep the two strings apart and make spaces at their ends visible in a failure
    // message.
    return out + "[" + o.DefDomain + "][" + o.DefUpnSuffix + "]";
}

// The ids the editor must know: all rows of the client tables, plus two added by hand so that they
// are covered whether or not a table lists them.
std::vector<std::uint32_t> AllEditorIds() {
    std::vector<std::uint32_t> ids;
    // The cast relies on the parts being numbered from 0 without gaps.
    for (std::size_t part = 0; part < kClientPolicyPartCount; ++part) {
        for (const std::uint32_t id : ClientPolicyRows(static_cast<ClientPolicyPart>(part))) {
            ids.push_back(id);
        }
    }
    ids.push_back(0x40004);
    ids.push_back(0x50022);
    return ids;
}

TEST(PolicyValueEditor, OkWithoutChangesKeepsEveryValueButConfirmsTheServerLocation) {
    for (const std::uint32_t id : AllEditorIds()) {
        SCOPED_TRACE(id);
        // A fresh container for each id, so that what one editor stores cannot hide or cause a
        // difference in the next.
        TPolicyContainer policy;
        MakeOdd(policy);
        const std::string before = Dump(policy);
        const PolicyValueEditor editor(policy, id);
        // ASSERT leaves the whole test at the first id without an editor; the remaining ids are
        // then not tried.
        ASSERT_NE(editor.Kind(), PolicyEditorKind::None);
        EXPECT_FALSE(ClientPolicyCaption(id).empty());
        editor.Store(policy);
        // The one exception: this editor opens as enabled and stores true over the false from
        // MakeOdd. The dump must therefore differ, and the comparison below is skipped.
        if (id == 0x40003) {
            EXPECT_TRUE(policy.AllowedLocations.ROZazava);
            continue;
        }
        EXPECT_EQ(Dump(policy), before);
    }
    // An id without an editor is no error: the object can be built and reports the kind None.
    TPolicyContainer policy;
    const PolicyValueEditor unknown(policy, 0x5000A);
    EXPECT_EQ(unknown.Kind(), PolicyEditorKind::None);
}

TEST(PolicyValueEditor, PanelsLoadAndStoreTheirValue) {
    using Check = PolicyEditorFields::Check;
    // The functions run in the order of the members: set prepares the container, loaded checks the
    // fresh editor, edit plays the user, and stored checks the container after Store.
    struct Case {
        const char* what;
        std::uint32_t id;
        std::function<void(TPolicyContainer&)> set;
        std::function<void(const PolicyValueEditor&)> loaded;
        std::function<void(PolicyEditorFields&)> edit;
        std::function<void(const TPolicyContainer&)> stored;
    };
    const Case cases[] = {
        {"idle undefined opens grey with 300", 0x50004,
         [](TPolicyContainer& p) { p.OptionsPolicy.CloseIdle = -1; },
         [](const PolicyValueEditor& e) {
             // The check box has three states: -1 is grey, 0 is unchecked and a positive number is
             // checked. The box still holds 300 while disabled, but unchecking must store 0 and
             // not that number.
             EXPECT_EQ(e.Fields().check, Check::Grey);
             EXPECT_EQ(e.Fields().number, 300);
             EXPECT_FALSE(e.NumberEnabled());
             EXPECT_EQ(e.Minimum(), 60);
             EXPECT_EQ(e.Step(), 10);
         },
         [](PolicyEditorFields& f) { f.check = Check::Unchecked; },
         [](const TPolicyContainer& p) { EXPECT_EQ(p.OptionsPolicy.CloseIdle, 0); }},
        {"clipboard off opens unchecked with 60", 0x50009,
         [](TPolicyContainer& p) { p.OptionsPolicy.ClipDel = 0; },
         [](const PolicyValueEditor& e) {
             // With 0 stored the number box offers 60, and checking the box without typing stores
             // exactly that offer.
             EXPECT_EQ(e.Fields().check, Check::Unchecked);
             EXPECT_EQ(e.Fields().number, 60);
         },
         [](PolicyEditorFields& f) { f.check = Check::Checked; },
         [](const TPolicyContainer& p) { EXPECT_EQ(p.OptionsPolicy.ClipDel, 60); }},
        {"clipboard grey", 0x50009, [](TPolicyContainer& p) { p.OptionsPolicy.ClipDel = 30; },
         [](const PolicyValueEditor& e) { EXPECT_TRUE(e.NumberEnabled()); },
         [](PolicyEditorFields& f) { f.check = Check::Grey; },
         [](const TPolicyContainer& p) { EXPECT_EQ(p.OptionsPolicy.ClipDel, -1); }},
        {"expiration undefined, then one week", 0x50016,
         [](TPolicyContainer& p) { p.OptionsPolicy.Expiration = -1; },
         [](const PolicyValueEditor& e) {
             // Lists with an undefined entry put it first, so the index runs one ahead of the
             // value: -1 opens at index 0, and index 4, one week, stores 3. The protocol row shows
             // the same shift: 0 opens at index 1, and index 3 stores 2.
             EXPECT_EQ(e.Fields().index, 0);
             EXPECT_EQ(e.Items().at(0), "Undefined (Client can use any value)");
             EXPECT_EQ(e.Items().at(4), "1 Week");
         },
         [](PolicyEditorFields& f) { f.index = 4; },
         [](const TPolicyContainer& p) { EXPECT_EQ(p.OptionsPolicy.Expiration, 3); }},
        {"authentication mode 3", 0x50020,
         [](TPolicyContainer& p) { p.OptionsPolicy.DefaultAuthMode = 3; },
         [](const PolicyValueEditor& e) {
             // Looks at the caption behind the index, so the row checks the text the user sees for
             // mode 3.
             EXPECT_EQ(e.Items().at(static_cast<std::size_t>(e.Fields().index)), "OpenID Connect");
         },
         [](PolicyEditorFields& f) { f.index = 0; },
         [](const TPolicyContainer& p) { EXPECT_EQ(p.OptionsPolicy.DefaultAuthMode, -1); }},
        {"protocol auto", 0x50021,
         [](TPolicyContainer& p) { p.OptionsPolicy.InternetProtocol = 0; },
         [](const PolicyValueEditor& e) { EXPECT_EQ(e.Fields().index, 1); },
         [](PolicyEditorFields& f) { f.index = 3; },
         [](const TPolicyContainer& p) { EXPECT_EQ(p.OptionsPolicy.InternetProtocol, 2); }},
        {"option byte", 0x50003,
         [](TPolicyContainer& p) { p.OptionsPolicy.ShowPassword = opsDisabled; },
         [](const PolicyValueEditor& e) { EXPECT_EQ(e.Fields().index, 2); },
         [](PolicyEditorFields& f) { f.index = 0; },
         [](const TPolicyContainer& p) { EXPECT_EQ(p.OptionsPolicy.ShowPassword, opsUndefined); }},
        {"domain opens trimmed, stores as typed", 0x50025,
         [](TPolicyContainer& p) { p.OptionsPolicy.DefDomain = " corp "; },
         [](const PolicyValueEditor& e) {
             // Trimming applies to loading only. A typed text is stored with its spaces, as " lab
             // " shows.
             EXPECT_EQ(e.Fields().text, "corp");
             EXPECT_EQ(e.Items().size(), 2U);
         },
         [](PolicyEditorFields& f) { f.text = " lab "; },
         [](const TPolicyContainer& p) { EXPECT_EQ(p.OptionsPolicy.DefDomain, " lab "); }},
        {"integer", 0x30002, [](TPolicyContainer& p) { p.MasterPassword.MaxAge = 90; },
         [](const PolicyValueEditor& e) {
             EXPECT_EQ(e.Fields().number, 90);
             EXPECT_EQ(e.Maximum(), 730);
             EXPECT_EQ(e.Label(), "Password expires in:");
             EXPECT_EQ(e.Unit(), "days");
         },
         [](PolicyEditorFields& f) { f.number = 30; },
         [](const TPolicyContainer& p) { EXPECT_EQ(p.MasterPassword.MaxAge, 30); }},
        {"boolean", 0x20009, [](TPolicyContainer& p) { p.ActionPolicy.ReadTOTPSecrets = true; },
         [](const PolicyValueEditor& e) { EXPECT_TRUE(e.Fields().enabled); },
         [](PolicyEditorFields& f) { f.enabled = false; },
         [](const TPolicyContainer& p) { EXPECT_FALSE(p.ActionPolicy.ReadTOTPSecrets); }},
        {"usb location has an editor", 0x40004,
         [](TPolicyContainer& p) { p.AllowedLocations.USB = false; },
         [](const PolicyValueEditor& e) { EXPECT_FALSE(e.Fields().enabled); },
         [](PolicyEditorFields& f) { f.enabled = true; },
         [](const TPolicyContainer& p) { EXPECT_TRUE(p.AllowedLocations.USB); }},
        {"complexity keeps bits beyond the boxes", 0x30001,
         [](TPolicyContainer& p) {
             // Five bits are set but there are only four boxes, so the editor shows 0xF and has to
             // remember bit 4 by itself.
             p.MasterPassword.SelectedGroups = 0x1F;
             p.MasterPassword.MinGroups = 3;
         },
         [](const PolicyValueEditor& e) {
             EXPECT_EQ(e.Fields().selectedGroups, 0xFU);
             EXPECT_TRUE(e.ComplexityRulesEnabled());
         },
         [](PolicyEditorFields& f) {
             // The boxes give 0x3 and the hidden bit adds 0x10, hence the 0x13 expected below.
             // Writing the field directly bypasses ToggleSymbol, so the least count is not pulled
             // down and stays 3 although two types remain.
             f.selectedGroups = 0x3;
             f.includeAll = true;
             f.includeAtLeast = false;
         },
         [](const TPolicyContainer& p) {
             EXPECT_EQ(p.MasterPassword.SelectedGroups, 0x13U);
             EXPECT_TRUE(p.MasterPassword.IncludeAll);
             EXPECT_FALSE(p.MasterPassword.IncludeAtLeast);
             EXPECT_EQ(p.MasterPassword.MinGroups, 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPolicyContainer policy;
        c.set(policy);
        PolicyValueEditor editor(policy, c.id);
        c.loaded(editor);
        c.edit(editor.Fields());
        editor.Store(policy);
        c.stored(policy);
    }
}

TEST(PolicyValueEditor, LastSymbolTypeStaysChecked) {
    // Masks 1 and 2 are set with a least count of 2. Clearing 1 leaves one type and lowers the
    // count to 1; clearing 2 would leave none, so the mask stays 2.
    TPolicyContainer policy;
    policy.MasterPassword.SelectedGroups = 0x3;
    policy.MasterPassword.MinGroups = 2;
    PolicyValueEditor editor(policy, 0x30001);
    editor.ToggleSymbol(1, false);
    EXPECT_EQ(editor.Fields().minGroups, 1);
    editor.ToggleSymbol(2, false);
    EXPECT_EQ(editor.Fields().selectedGroups, 2U);
}

TEST(ClientPolicyTables, ValueTexts) {
    struct Case {
        std::uint32_t id;
        std::function<void(TPolicyContainer&)> set;
        const char* text;
    };
    // The same number reads differently from policy to policy: 0 backups is "Undefined", while 0
    // for idle closing is "Disabled" and -1 is its "Undefined". Numbers outside a policy's known
    // choices, such as 9 or 7 below, also read "Undefined".
    const Case cases[] = {
        {0x50013, [](TPolicyContainer& p) { p.OptionsPolicy.NumberOfBackups = 0; }, "Undefined"},
        {0x50013, [](TPolicyContainer& p) { p.OptionsPolicy.NumberOfBackups = 5; }, "5"},
        {0x50004, [](TPolicyContainer& p) { p.OptionsPolicy.CloseIdle = 0; }, "Disabled"},
        {0x50004, [](TPolicyContainer& p) { p.OptionsPolicy.CloseIdle = -1; }, "Undefined"},
        {0x50009, [](TPolicyContainer& p) { p.OptionsPolicy.ClipDel = 45; }, "45 seconds"},
        {0x30001,
         [](TPolicyContainer& p) {
             // The text counts set bits: 15 has four, and the least count supplies the 3.
             // MeetCompexity is not set here, so the row needs a default container that has it
             // switched on.
             p.MasterPassword.IncludeAtLeast = true;
             p.MasterPassword.MinGroups = 3;
             p.MasterPassword.SelectedGroups = 15;
         },
         "Password must include 3 of 4 character types"},
        {0x30001,
         [](TPolicyContainer& p) {
             // 5 is made of the bits 1 and 4, so two types are selected. With IncludeAll every
             // selected type is required, which gives "2 of 2".
             p.MasterPassword.IncludeAtLeast = false;
             p.MasterPassword.IncludeAll = true;
             p.MasterPassword.SelectedGroups = 5;
         },
         "Password must include 2 of 2 character types"},
        {0x30001, [](TPolicyContainer& p) { p.MasterPassword.MeetCompexity = false; }, "Disabled"},
        {0x30004, [](TPolicyContainer& p) { p.MasterPassword.History = 12; },
         "12 passwords remembered"},
        {0x50017, [](TPolicyContainer& p) { p.OptionsPolicy.UpdateMode = 9; }, "Undefined"},
        {0x50024, [](TPolicyContainer& p) { p.OptionsPolicy.LogonFormat = 1; },
         "<DOMAIN>\\<sAMAccounName>"},
        {0x50025, [](TPolicyContainer& p) { p.OptionsPolicy.DefDomain.clear(); }, "Undefined"},
        {0x50001, [](TPolicyContainer& p) { p.OptionsPolicy.UseLastFileAtStart = 7; }, "Undefined"},
        {0x40003, [](TPolicyContainer& p) { p.AllowedLocations.ROZazava = true; }, "Enabled"},
    };
    for (const Case& c : cases) {
        TPolicyContainer policy;
        c.set(policy);
        // Prints the id of a failing row in hex, as it is written in the table above.
        EXPECT_EQ(ClientPolicyValueText(policy, c.id), c.text) << std::hex << c.id;
    }
    EXPECT_EQ(ClientPolicyCaption(0x50006),
              "Close database and lock program: When the computer enters standby/hibernate mode");
    // Adding or removing a table row means changing these counts as well.
    EXPECT_EQ(ClientPolicyRows(ClientPolicyPart::ActionPolicy).size(), 11U);
    EXPECT_EQ(ClientPolicyRows(ClientPolicyPart::OptionsPolicy).size(), 25U);
    EXPECT_EQ(ClientPolicyGroupName(0x10003), "Action Policy");
}

TEST(ClientPolicyDialogLogic, WorksOnACopyAndResetSwitchesOff) {
    TPolicyContainer policy;
    MakeOdd(policy);
    // Not zero, so that the reset of the time stamp can be told from a value that was never set.
    policy.TimeStamp = 45000.5;
    const std::string before = Dump(policy);
    ClientPolicyDialogLogic logic(policy);
    EXPECT_TRUE(logic.Working().MasterPassword.IncludeAll);
    // An edit made before Reset, which Reset must drop: after Store the value is neither this 20
    // nor the 9000 from MakeOdd, but that of a new container.
    logic.Working().OptionsPolicy.ClipDel = 20;
    logic.Reset();
    EXPECT_FALSE(logic.Active());
    EXPECT_EQ(logic.Working().Token, "");
    EXPECT_EQ(logic.Working().TimeStamp, 0);
    // Nothing reaches the container before Store (Cancel never calls it).
    EXPECT_EQ(Dump(policy), before);
    // Reset has switched the policy off. Turning it on again afterwards shows that Store takes the
    // state of the working copy, with the other values still reset.
    logic.SetActive(true);
    logic.Store(policy);
    EXPECT_TRUE(policy.Active);
    EXPECT_EQ(policy.Token, "");
    EXPECT_FALSE(policy.MasterPassword.IncludeAll);
    EXPECT_EQ(policy.OptionsPolicy.ClipDel, TPolicyContainer().OptionsPolicy.ClipDel);

    // The sort starts ascending on column 0. Clicking the current column turns the direction
    // round, and clicking another one selects it and starts ascending again.
    ClientPolicySort sort;
    sort.Click(0);
    EXPECT_FALSE(sort.ascending);
    sort.Click(1);
    EXPECT_EQ(sort.column, 1);
    EXPECT_TRUE(sort.ascending);
}

}  // namespace
}  // namespace cv::policy_forms_test
