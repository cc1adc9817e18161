/*
 * Loads a policy into plain fields and writes edits back. The constructor bends values into ranges
 * the controls can show, then copies the result to loaded_; Store compares fields_ with that copy,
 * so a value merely bent on loading does not count as changed. One table drives the rights rows,
 * and its index is also the index into the rights array. The entry types are the exception: Store
 * rebuilds their mask from the boxes on each call.
 */
#include "console/models/policies/server_policy_form.h"

#include <algorithm>
#include <bit>

#include "common/model/policies.h"
#include "common/passfile/utils.h"
#include "console/models/common/console_env.h"
#include "console/models/common/console_texts.h"
#include "platform/exceptions.h"

namespace cv {
namespace {

struct RightRow {
    std::string_view captionKey;
    TPolicyValue value;
    PolicySetting restored;
};

// The order is the row order of fields_.rights. With fewer entries than kPolicyRightRows the rest
// would be value-initialised without a compile error, giving rows with an empty caption.
constexpr std::array<RightRow, kPolicyRightRows> kRightRows = {{
    {"spReadEntries", TPolicyValue::AllowRead, PolicySetting::NotDefined},
    {"spModifyEntries", TPolicyValue::AllowModify, PolicySetting::NotDefined},
    {"spAddEntries", TPolicyValue::AllowInsert, PolicySetting::NotDefined},
    {"spDeleteEntries", TPolicyValue::AllowDelete, PolicySetting::NotDefined},
    {"spAutoComplete", TPolicyValue::AutoComplete, PolicySetting::Enabled},
    {"spAddonFill", TPolicyValue::AddonFill, PolicySetting::Enabled},
    {"spAddonSuggest", TPolicyValue::AddonSuggest, PolicySetting::Enabled},
    {"spPrintEntries", TPolicyValue::AllowPrint, PolicySetting::Enabled},
    {"spExportEntries", TPolicyValue::AllowExport, PolicySetting::Enabled},
    {"spSaveAs", TPolicyValue::AllowSaveAs, PolicySetting::Enabled},
    {"spSynchronize", TPolicyValue::AllowSynchronize, PolicySetting::Enabled},
    {"spGrant", TPolicyValue::AllowGrant, PolicySetting::NotDefined},
    {"spShare", TPolicyValue::AllowShare, PolicySetting::NotDefined},
    {"spSeal", TPolicyValue::AllowSeal, PolicySetting::NotDefined},
    {"spSecondPass", TPolicyValue::AllowSecondPass, PolicySetting::NotDefined},
}};

constexpr std::uint32_t kAllSymbolGroups = 0xF;
constexpr std::uint32_t kEntryTypeMask = (1U << kEntryTypeBoxes) - 1;
constexpr int kHoursPerDay = 24;

// A value that does not read as a Boolean shows as not defined.
PolicySetting SettingOf(const TVariant& value) {
    if (value.IsNull()) {
        return PolicySetting::NotDefined;
    }
    try {
        return value.AsBoolean() ? PolicySetting::Enabled : PolicySetting::Disabled;
    } catch (const EConvertError&) {
        return PolicySetting::NotDefined;
    }
}

// NotDefined becomes a null variant, which SettingOf reads back as NotDefined.
TVariant VariantOf(PolicySetting setting) {
    switch (setting) {
        case PolicySetting::Enabled:
            return TVariant(true);
        case PolicySetting::Disabled:
            return TVariant(false);
        case PolicySetting::NotDefined:
            break;
    }
    return TVariant();
}

// An unconvertible value shows as false. Because loaded_ gets the same false, Store leaves the
// stored value alone until the box is changed.
bool BoolOf(const TCRVPolicyObject& policy, TPolicyValue value) {
    try {
        return policy.BoolValue(value);
    } catch (const EConvertError&) {
        return false;
    }
}

std::int32_t IntOf(const TCRVPolicyObject& policy, TPolicyValue value) {
    try {
        return policy.IntValue(value);
    } catch (const EConvertError&) {
        return 0;
    }
}

}  // namespace

ServerPolicyForm::ServerPolicyForm(const TCRVPolicyObject& policy) {
    for (std::size_t row = 0; row < kPolicyRightRows; ++row) {
        fields_.rights[row] = SettingOf(policy.Value(kRightRows[row].value));
    }
    fields_.policyForce = BoolOf(policy, TPolicyValue::PolicyForce);
    // A stored 0 shows as 1 and 300 as 255; both stay stored as they are while the number is
    // unchanged.
    fields_.minLength =
        std::clamp(IntOf(policy, TPolicyValue::PolicyMinLength), 1, kMinPassLengthMax);
    fields_.includeAtLeast = BoolOf(policy, TPolicyValue::PolicyIncludeAtLeast);
    fields_.selectedGroups =
        static_cast<std::uint32_t>(IntOf(policy, TPolicyValue::PolicySelectedGroups)) &
        kAllSymbolGroups;
    fields_.minGroups = std::clamp(IntOf(policy, TPolicyValue::PolicyMinGroups), 1, 4);
    fields_.dictionary = BoolOf(policy, TPolicyValue::DictionaryCheck);
    fields_.mustUseSecondPass = BoolOf(policy, TPolicyValue::MustUseSecondPass);
    for (std::size_t bit = 0; bit < kEntryTypeBoxes; ++bit) {
        fields_.entryTypes[bit] = (policy.InfoClasses() & (1U << bit)) != 0;
    }
    const std::int32_t hours = policy.AccessLimitHours();
    // With zero or fewer hours no limit is shown, and the number and unit keep their initial 7
    // days, ready for when the limit is switched on.
    fields_.limitOffline = hours > 0;
    if (hours > 0) {
        // Whole days show as days: 48 hours give 2 days, 36 stay 36 hours. 1001 hours are no
        // multiple of 24 and show as 999 hours.
        fields_.limitInDays = hours % kHoursPerDay == 0;
        const std::int32_t number = fields_.limitInDays ? hours / kHoursPerDay : hours;
        // Beyond the box's range it shows its end; the policy keeps the
        // value unless the limit is changed.
        fields_.limitNumber = std::min(number, kOfflineLimitMax);
    }
    fields_.useTimeServer = !policy.TimeServer().empty();
    fields_.timeServer = policy.TimeServer();
    // Must come after the fields are filled, since Store takes a difference from this copy as an
    // edit.
    loaded_ = fields_;
}

bool ServerPolicyForm::TestEnabled() const noexcept {
    return fields_.useTimeServer && !fields_.timeServer.empty();
}

// With only group 4 checked, clearing it empties the mask, so 4 is put back and true returned.
// With groups 1, 2 and 4 checked and minGroups 3, clearing 1 leaves two groups and lowers
// minGroups to 2.
bool ServerPolicyForm::ToggleSymbol(std::uint32_t group, bool checked) {
    if (checked) {
        fields_.selectedGroups |= group;
    } else {
        fields_.selectedGroups &= ~group;
    }
    // Bits beyond the four groups must go before the test for zero, or one of them would pass for
    // a checked box.
    fields_.selectedGroups &= kAllSymbolGroups;
    bool kept = false;
    if (fields_.selectedGroups == 0) {
        fields_.selectedGroups = group & kAllSymbolGroups;
        kept = true;
    }
    const int count = std::popcount(fields_.selectedGroups);
    fields_.minGroups = std::min(fields_.minGroups, count);
    return kept;
}

// Changes fields_ alone and leaves loaded_, so Store still writes only those rights and rules that
// differ from what was loaded.
void ServerPolicyForm::RestoreDefaults() {
    for (std::size_t row = 0; row < kPolicyRightRows; ++row) {
        fields_.rights[row] = kRightRows[row].restored;
    }
    fields_.policyForce = true;
    fields_.minLength = 10;
    fields_.includeAtLeast = true;
    fields_.selectedGroups = kAllSymbolGroups;
    fields_.minGroups = 3;
    fields_.dictionary = true;
    fields_.mustUseSecondPass = false;
    fields_.entryTypes.fill(true);
}

void ServerPolicyForm::Store(TCRVPolicyObject& policy) const {
    for (std::size_t row = 0; row < kPolicyRightRows; ++row) {
        if (fields_.rights[row] != loaded_.rights[row]) {
            policy.SetValue(kRightRows[row].value, VariantOf(fields_.rights[row]));
        }
    }
    const auto setBool = [&policy](TPolicyValue value, bool now, bool was) {
        if (now != was) {
            policy.SetValue(value, TVariant(now));
        }
    };
    const auto setInt = [&policy](TPolicyValue value, std::int32_t now, std::int32_t was) {
        if (now != was) {
            policy.SetValue(value, TVariant(now));
        }
    };
    setBool(TPolicyValue::PolicyForce, fields_.policyForce, loaded_.policyForce);
    setInt(TPolicyValue::PolicyMinLength, fields_.minLength, loaded_.minLength);
    setBool(TPolicyValue::PolicyIncludeAtLeast, fields_.includeAtLeast, loaded_.includeAtLeast);
    setInt(TPolicyValue::PolicySelectedGroups, static_cast<std::int32_t>(fields_.selectedGroups),
           static_cast<std::int32_t>(loaded_.selectedGroups));
    setInt(TPolicyValue::PolicyMinGroups, fields_.minGroups, loaded_.minGroups);
    setBool(TPolicyValue::DictionaryCheck, fields_.dictionary, loaded_.dictionary);
    setBool(TPolicyValue::MustUseSecondPass, fields_.mustUseSecondPass, loaded_.mustUseSecondPass);

    // The boxes set the fourteen known types; the other bits stay.
    std::uint32_t classes = policy.InfoClasses() & ~kEntryTypeMask;
    for (std::size_t bit = 0; bit < kEntryTypeBoxes; ++bit) {
        if (fields_.entryTypes[bit]) {
            classes |= 1U << bit;
        }
    }
    // Called even when no box changed; the mask then equals the old one. From 0x10001, bit 16 is
    // kept and box 0 adds bit 0 again.
    policy.SetInfoClasses(classes);

    // The three controls make one stored number of hours, so a change to one rewrites it: 2 days
    // switched to hours turns 48 into 2. A limit switched off is stored as 0, which the
    // constructor reads as no limit.
    if (fields_.limitOffline != loaded_.limitOffline ||
        fields_.limitNumber != loaded_.limitNumber || fields_.limitInDays != loaded_.limitInDays) {
        const int number = std::clamp(fields_.limitNumber, 1, kOfflineLimitMax);
        policy.SetAccessLimitHours(
            fields_.limitOffline ? (fields_.limitInDays ? number * kHoursPerDay : number) : 0);
    }
    // Switching the server off stores an empty name, which the constructor reads as unused; a name
    // typed while it is off is not kept.
    if (fields_.useTimeServer != loaded_.useTimeServer ||
        fields_.timeServer != loaded_.timeServer) {
        policy.SetTimeServer(fields_.useTimeServer ? fields_.timeServer : std::string());
    }
}

std::string_view ServerPolicyForm::RightCaptionKey(std::size_t row) {
    return kRightRows.at(row).captionKey;
}

std::string ServerPolicyForm::SettingText(PolicySetting setting) {
    switch (setting) {
        case PolicySetting::Enabled:
            return ConsoleText("spEnabled");
        case PolicySetting::Disabled:
            return ConsoleText("spDisabled");
        case PolicySetting::NotDefined:
            break;
    }
    return ConsoleText("spNotDefined");
}

std::string ServerPolicyForm::EntryTypeCaption(std::size_t bit) {
    // The bit's position doubles as the entry type number.
    return GetEntryTypeName(static_cast<std::uint8_t>(bit), nullptr);
}

}  // namespace cv
