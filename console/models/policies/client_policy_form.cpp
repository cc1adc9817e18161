/*
 * Supplies the texts and the editing logic of the client policy dialog. Each policy is known by an
 * id: kPolicyRows says how it is captioned, shown and edited, and PolicyRefOf finds its value in a
 * container as a typed pointer. ClientPolicyDialogLogic works on a copy that reaches the caller's
 * container only through Store. PolicyValueEditor loads one value into fields_, remembers it in
 * loaded_, and writes back only what differs. A row's editor kind and the type behind its id must
 * agree, because the editor reads the variant with std::get, which throws on a mismatch.
 */
#include "console/models/policies/client_policy_form.h"

#include <algorithm>
#include <array>
#include <bit>
#include <variant>

#include "common/passfile/utils.h"
#include "console/models/common/console_env.h"
#include "console/models/common/console_texts.h"

namespace cv {
namespace {

// Four bits, one for each character group the complexity editor offers. Higher bits are left out
// of counts and fields, and Store carries them over.
constexpr std::uint32_t kAllCharacterGroups = 0xF;

// Where a policy id's value lives in the container.
using PolicyRef = std::variant<std::monostate, bool*, std::uint8_t*, std::int32_t*, std::string*,
                               TMasterPasswordPolicy*>;

// The pointer leads into c itself, so it is valid only as long as the container is, and writing
// through it changes the policy. The member's type picks the variant's alternative; an unknown id
// gives monostate.
PolicyRef PolicyRefOf(TPolicyContainer& c, std::uint32_t id) {
    auto& a = c.ActionPolicy;
    auto& m = c.MasterPassword;
    auto& l = c.AllowedLocations;
    auto& o = c.OptionsPolicy;
    // A new policy needs a case here and a row in kPolicyRows. With the row alone its value text
    // is empty and its editor throws while loading.
    switch (id) {
        case 0x10002:
            return &a.ExternalEncryptEnabled;
        case 0x10003:
            return &a.ExternalDecryptEnabled;
        case 0x10004:
            return &a.ExternalEraseEnabled;
        case 0x20002:
            return &a.ExportEnabled;
        case 0x20003:
            return &a.PrintEnabled;
        case 0x20004:
            return &a.SynchronizeEnabled;
        case 0x20005:
            return &a.CopyToClipboardEnabled;
        case 0x20006:
            return &a.TANsEnabled;
        case 0x20007:
            return &a.SecondPassEnabled;
        case 0x20008:
            return &a.InstallUSBEnabled;
        case 0x20009:
            return &a.ReadTOTPSecrets;
        // The whole structure, not one member, because the complexity rules are spread over
        // several of its fields.
        case 0x30001:
            return &m;
        case 0x30002:
            return &m.MaxAge;
        case 0x30003:
            return &m.MinAge;
        case 0x30004:
            return &m.History;
        case 0x30005:
            return &m.MinLength;
        case 0x40001:
            return &l.Local;
        case 0x40002:
            return &l.Internet;
        case 0x40003:
            return &l.ROZazava;
        case 0x40004:
            return &l.USB;
        case 0x40005:
            return &l.Dropbox;
        case 0x40006:
            return &l.GDrive;
        case 0x40007:
            return &l.OneDrive;
        case 0x40008:
            return &l.Box;
        case 0x40009:
            return &l.HiDrive;
        case 0x4000A:
            return &l.OneDrive4B;
        case 0x50001:
            return &o.UseLastFileAtStart;
        case 0x50002:
            return &o.StoreMRU;
        case 0x50003:
            return &o.ShowPassword;
        case 0x50004:
            return &o.CloseIdle;
        case 0x50005:
            return &o.CloseSessionChange;
        case 0x50006:
            return &o.CloseSuspend;
        case 0x50007:
            return &o.CloseAutoMinimize;
        case 0x50008:
            return &o.CloseOnMinimize;
        case 0x50009:
            return &o.ClipDel;
        // Ids cannot be found by counting up: the options go from 0x50009 straight to 0x50010,
        // while the locations do use 0x4000A.
        case 0x50010:
            return &o.AutoSave;
        case 0x50011:
            return &o.BackupOnSave;
        case 0x50012:
            return &o.BackupOnOpen;
        case 0x50013:
            return &o.NumberOfBackups;
        case 0x50014:
            return &o.AutoDeleteISFile;
        case 0x50015:
            return &o.StoreServerFile;
        case 0x50016:
            return &o.Expiration;
        case 0x50017:
            return &o.UpdateMode;
        case 0x50018:
            return &o.UpdateInterval;
        case 0x50019:
            return &o.ClipCMA;
        case 0x50020:
            return &o.DefaultAuthMode;
        case 0x50021:
            return &o.InternetProtocol;
        case 0x50022:
            return &o.UseAddOnPassword;
        case 0x50023:
            return &o.VerifyCertificate;
        case 0x50024:
            return &o.LogonFormat;
        case 0x50025:
            return &o.DefDomain;
        case 0x50026:
            return &o.DefUpnSuffix;
        default:
            return std::monostate{};
    }
}

// How an id's value is shown in the list.
enum class ValueForm {
    // The form matters only for integers, where NumberText picks the wording by it. Booleans,
    // option bytes, texts and the complexity rules are told apart by the type behind the id.
    Boolean,
    OptionByte,
    Seconds,
    Count,
    Days,
    History,
    Characters,
    Complexity,
    Number,
    List,
    Text
};

// The rows of kPolicyRows are filled by position, so the order of these fields is fixed by the
// table. Fields a row leaves out take the defaults given here.
struct PolicyRow {
    std::uint32_t id;
    std::string_view captionKey;
    ValueForm form;
    PolicyEditorKind editor;
    // Integer editors: range, step, label and unit keys.
    int minimum = 0;
    // Store clamps integers to this range, so an integer row must give a maximum no smaller than
    // its minimum. Loading does not clamp.
    int maximum = 0;
    int step = 1;
    std::string_view labelKey = {};
    std::string_view unitKey = {};
    // List editors and texts: the item keys, value 0 first.
    std::span<const std::string_view> items = {};
};

// The position in the array is the value stored in the policy: 2 means "lpExp5Days". Moving or
// inserting an item would change the meaning of policies already stored, and the same holds for
// the item arrays below.
constexpr std::string_view kExpirationItems[] = {"lpExpNever",   "lpExp1Day",    "lpExp5Days",
                                                 "lpExp1Week",   "lpExp2Weeks",  "lpExp1Month",
                                                 "lpExp3Months", "lpExp6Months", "lpExp1Year"};
constexpr std::string_view kUpdateModeItems[] = {"lpUpdDownload", "lpUpdNotify", "lpUpdNever"};
constexpr std::string_view kAuthModeItems[] = {"lpAuthSso", "lpAuthPassword", "lpAuthAzure",
                                               "lpAuthOidc"};
constexpr std::string_view kProtocolItems[] = {"lpIpAuto", "lpIpV4", "lpIpV6"};
constexpr std::string_view kLogonFormatItems[] = {"lpLogonSimple", "lpLogonDomain", "lpLogonUpn"};

using K = PolicyEditorKind;
using F = ValueForm;

// Every id with an editor, the rows of the lists first in their order.
const PolicyRow kPolicyRows[] = {
    {0x30004, "lpHistory", F::History, K::Integer, 0, 24, 1, "lpHistoryLabel", "lpHistoryUnit"},
    {0x30002, "lpMaxAge", F::Days, K::Integer, 0, 730, 1, "lpMaxAgeLabel", "lpDaysUnit"},
    {0x30003, "lpMinAge", F::Days, K::Integer, 0, 365, 1, "lpMinAgeLabel", "lpDaysUnit"},
    {0x30005, "lpMinLength", F::Characters, K::Integer, 0, 256, 1, "lpMinLengthLabel",
     "lpCharactersUnit"},
    {0x30001, "lpComplexity", F::Complexity, K::Complexity},
    {0x40001, "lpLocal", F::Boolean, K::Boolean},
    {0x40002, "lpInternet", F::Boolean, K::Boolean},
    {0x40003, "lpServer", F::Boolean, K::EnabledOnly},
    {0x40005, "lpDropbox", F::Boolean, K::Boolean},
    {0x40006, "lpGDrive", F::Boolean, K::Boolean},
    {0x40007, "lpOneDrive", F::Boolean, K::Boolean},
    {0x4000A, "lpOneDrive4B", F::Boolean, K::Boolean},
    {0x40008, "lpBox", F::Boolean, K::Boolean},
    {0x40009, "lpHiDrive", F::Boolean, K::Boolean},
    {0x20002, "lpExport", F::Boolean, K::Boolean},
    {0x20003, "lpPrint", F::Boolean, K::Boolean},
    {0x20004, "lpSynchronize", F::Boolean, K::Boolean},
    {0x10002, "lpEncrypt", F::Boolean, K::Boolean},
    {0x10003, "lpDecrypt", F::Boolean, K::Boolean},
    {0x10004, "lpErase", F::Boolean, K::Boolean},
    {0x20005, "lpClipboard", F::Boolean, K::Boolean},
    {0x20006, "lpTANs", F::Boolean, K::Boolean},
    {0x20007, "lpSecondPass", F::Boolean, K::Boolean},
    {0x20008, "lpInstallUSB", F::Boolean, K::Boolean},
    {0x20009, "lpReadTOTP", F::Boolean, K::Boolean},
    {0x50001, "lpLastFile", F::OptionByte, K::OptionByte},
    {0x50002, "lpStoreMRU", F::OptionByte, K::OptionByte},
    {0x50003, "lpShowPassword", F::OptionByte, K::OptionByte},
    {0x50004, "lpCloseIdle", F::Seconds, K::CheckInteger, 60, 6000, 10, "lpCloseIdleLabel",
     "lpSecondsUnit"},
    {0x50005, "lpCloseSession", F::OptionByte, K::OptionByte},
    {0x50006, "lpCloseSuspend", F::OptionByte, K::OptionByte},
    {0x50007, "lpCloseAutoMin", F::OptionByte, K::OptionByte},
    {0x50008, "lpCloseOnMin", F::OptionByte, K::OptionByte},
    {0x50009, "lpClipDel", F::Seconds, K::CheckInteger, 10, 600, 10, "lpClipDelLabel",
     "lpSecondsUnit"},
    {0x50019, "lpClipCMA", F::OptionByte, K::OptionByte},
    {0x50010, "lpAutoSave", F::OptionByte, K::OptionByte},
    {0x50011, "lpBackupOnSave", F::OptionByte, K::OptionByte},
    {0x50012, "lpBackupOnOpen", F::OptionByte, K::OptionByte},
    {0x50013, "lpBackups", F::Count, K::Integer, 0, 32, 1, "lpBackupsLabel"},
    {0x50014, "lpDeleteLocal", F::OptionByte, K::OptionByte},
    {0x50015, "lpStoreServerFile", F::OptionByte, K::OptionByte},
    {0x50016, "lpExpiration", F::List, K::List, 0, 0, 1, {}, {}, kExpirationItems},
    {0x50017, "lpUpdateMode", F::List, K::List, 0, 0, 1, {}, {}, kUpdateModeItems},
    {0x50018, "lpUpdateInterval", F::Count, K::Integer, 0, 255, 1, "lpUpdateIntervalLabel",
     "lpDaysUnit"},
    {0x50020, "lpAuthMode", F::List, K::List, 0, 0, 1, {}, {}, kAuthModeItems},
    {0x50021, "lpProtocol", F::List, K::List, 0, 0, 1, {}, {}, kProtocolItems},
    {0x50023, "lpVerifyCert", F::OptionByte, K::OptionByte},
    {0x50024, "lpLogonFormat", F::List, K::List, 0, 0, 1, {}, {}, kLogonFormatItems},
    {0x50025, "lpDefDomain", F::Text, K::EditableText},
    {0x50026, "lpDefUpn", F::Text, K::EditableText},
    // Editors without a row in the lists.
    {0x40004, "lpUSB", F::Boolean, K::Boolean},
    {0x50022, "lpAddOnPassword", F::OptionByte, K::OptionByte},
};

// The rows of each part in display order. An id listed here needs a row in kPolicyRows too, or its
// caption and value come out empty.
constexpr std::uint32_t kMasterPasswordRows[] = {0x30004, 0x30002, 0x30003, 0x30005, 0x30001};
// Not in numeric order: 0x4000A stands right after 0x40007, and 0x40004 has an editor but no place
// in this list.
constexpr std::uint32_t kLocationRows[] = {0x40001, 0x40002, 0x40003, 0x40005, 0x40006,
                                           0x40007, 0x4000A, 0x40008, 0x40009};
// Two id groups share this part, 0x1xxxx and 0x2xxxx; ClientPolicyGroupName joins them in the same
// way.
constexpr std::uint32_t kActionRows[] = {0x20002, 0x20003, 0x20004, 0x10002, 0x10003, 0x10004,
                                         0x20005, 0x20006, 0x20007, 0x20008, 0x20009};
// 0x50019 is shown beside 0x50009, and 0x50022 is left out although it has an editor.
constexpr std::uint32_t kOptionRows[] = {
    0x50001, 0x50002, 0x50003, 0x50004, 0x50005, 0x50006, 0x50007, 0x50008, 0x50009,
    0x50019, 0x50010, 0x50011, 0x50012, 0x50013, 0x50014, 0x50015, 0x50016, 0x50017,
    0x50018, 0x50020, 0x50021, 0x50023, 0x50024, 0x50025, 0x50026};

// The Program Options whose caption follows the lock heading.
bool IsLockCase(std::uint32_t id) noexcept {
    // A range test, so an id added between these two would get the heading as well.
    return id >= 0x50004 && id <= 0x50008;
}

// The result points into the static table and stays valid; null means that the id has no row,
// which callers must check.
const PolicyRow* FindPolicyRow(std::uint32_t id) noexcept {
    const auto it = std::find_if(std::begin(kPolicyRows), std::end(kPolicyRows),
                                 [id](const PolicyRow& row) { return row.id == id; });
    return it != std::end(kPolicyRows) ? &*it : nullptr;
}

// The text with each "%d" replaced by the next number.
std::string PolicyTextWith(std::string text, std::initializer_list<std::int64_t> numbers) {
    // Search position, moved past each number put in. "%d of %d" with 2 and 3 gives "2 of 3";
    // numbers without a placeholder are dropped, and placeholders without a number stay in the
    // text.
    std::size_t from = 0;
    for (const std::int64_t number : numbers) {
        const auto at = text.find("%d", from);
        if (at == std::string::npos) {
            break;
        }
        const std::string digits = std::to_string(number);
        text.replace(at, 2, digits);
        from = at + digits.size();
    }
    return text;
}

// A byte other than the two named values reads as undefined, so unknown values are shown without
// an error.
std::string OptionByteText(std::uint8_t value) {
    switch (value) {
        case opsEnabled:
            return ConsoleText("strSEnabled");
        case opsDisabled:
            return ConsoleText("strSDisabled");
        default:
            return ConsoleText("strSUndefinded");
    }
}

std::string ComplexityText(const TMasterPasswordPolicy& rules) {
    if (!rules.MeetCompexity) {
        return ConsoleText("strSDisabled");
    }
    // Only the four group bits are counted. SelectedGroups 0xB has three of them: with
    // IncludeAtLeast and MinGroups 2 the text gets 2 and 3, without IncludeAtLeast it gets 3 and
    // 3.
    const int selected = std::popcount(rules.SelectedGroups & kAllCharacterGroups);
    return PolicyTextWith(ConsoleText("lpComplexityText"),
                          {rules.IncludeAtLeast ? rules.MinGroups : selected, selected});
}

std::string NumberText(const PolicyRow& row, std::int32_t value) {
    switch (row.form) {
        case F::Seconds:
            // Three meanings in one number: above zero is the time, zero is off, below zero is
            // undefined. The CheckInteger editor maps them to checked, unchecked and grey.
            if (value > 0) {
                return PolicyTextWith(ConsoleText("lpSecondsText"), {value});
            }
            return ConsoleText(value == 0 ? "strSDisabled" : "strSUndefinded");
        case F::Count:
            // Zero counts as undefined here, unlike the day, history and character forms, which
            // print it as a number.
            return value < 1 ? ConsoleText("strSUndefinded") : std::to_string(value);
        case F::Days:
            return PolicyTextWith(ConsoleText("lpDaysText"), {value});
        case F::History:
            return PolicyTextWith(ConsoleText("lpHistoryText"), {value});
        case F::Characters:
            return PolicyTextWith(ConsoleText("lpCharactersText"), {value});
        case F::List:
            // For the three protocol items, 1 gives "lpIpV4", while -1 and 3 both read as
            // undefined.
            if (value >= 0 && static_cast<std::size_t>(value) < row.items.size()) {
                return ConsoleText(row.items[static_cast<std::size_t>(value)]);
            }
            return ConsoleText("strSUndefinded");
        default:
            return std::to_string(value);
    }
}

}  // namespace

// ---- The dialog's tree and list.

std::string ClientPolicyPartName(ClientPolicyPart part) {
    // Options leave the switch by break and use the last return, which also answers for a value
    // outside the enumerators, so no path ends without a text.
    switch (part) {
        case ClientPolicyPart::MasterPassword:
            return ConsoleText("lpPartPassword");
        case ClientPolicyPart::AllowedLocations:
            return ConsoleText("lpPartStorage");
        case ClientPolicyPart::ActionPolicy:
            return ConsoleText("lpPartAction");
        case ClientPolicyPart::OptionsPolicy:
            break;
    }
    return ConsoleText("lpPartOptions");
}

std::string ClientPolicyPartDescription(ClientPolicyPart part) {
    switch (part) {
        case ClientPolicyPart::MasterPassword:
            return ConsoleText("lpPartPasswordInfo");
        case ClientPolicyPart::AllowedLocations:
            return ConsoleText("lpPartStorageInfo");
        case ClientPolicyPart::ActionPolicy:
            return ConsoleText("lpPartActionInfo");
        case ClientPolicyPart::OptionsPolicy:
            break;
    }
    return ConsoleText("lpPartOptionsInfo");
}

// The options part gets headings of its own, here and in ClientPolicyValueHead, while the other
// three parts share one pair.
std::string ClientPolicyNameHead(ClientPolicyPart part) {
    return ConsoleText(part == ClientPolicyPart::OptionsPolicy ? "lpColOption" : "lpColPolicy");
}

std::string ClientPolicyValueHead(ClientPolicyPart part) {
    return ConsoleText(part == ClientPolicyPart::OptionsPolicy ? "lpColPreset" : "lpColSetting");
}

// The span refers to constant arrays at file level, so callers may keep it, and its order is the
// order of the rows on screen.
std::span<const std::uint32_t> ClientPolicyRows(ClientPolicyPart part) {
    switch (part) {
        case ClientPolicyPart::MasterPassword:
            return kMasterPasswordRows;
        case ClientPolicyPart::AllowedLocations:
            return kLocationRows;
        case ClientPolicyPart::ActionPolicy:
            return kActionRows;
        case ClientPolicyPart::OptionsPolicy:
            break;
    }
    return kOptionRows;
}

std::string ClientPolicyGroupName(std::uint32_t id) {
    // The upper 16 bits are the group: 0x4000A >> 16 is 4, the locations. An id of an unknown
    // group is answered with the options' name.
    switch (id >> 16) {
        case 1:
        case 2:
            return ClientPolicyPartName(ClientPolicyPart::ActionPolicy);
        case 3:
            return ClientPolicyPartName(ClientPolicyPart::MasterPassword);
        case 4:
            return ClientPolicyPartName(ClientPolicyPart::AllowedLocations);
        default:
            return ClientPolicyPartName(ClientPolicyPart::OptionsPolicy);
    }
}

std::string ClientPolicyCaption(std::uint32_t id) {
    const PolicyRow* row = FindPolicyRow(id);
    if (row == nullptr) {
        return {};
    }
    // The texts of these ids continue the lock heading, so it is put in front to make the caption
    // readable on its own in a flat list.
    if (IsLockCase(id)) {
        return ConsoleText("lpLockHeading") + " " + ConsoleText(row->captionKey);
    }
    return ConsoleText(row->captionKey);
}

// Goes by the type behind the id, not by the row's form; the row is needed for its integer wording
// and to turn away unknown ids with an empty text.
std::string ClientPolicyValueText(const TPolicyContainer& container, std::uint32_t id) {
    const PolicyRow* row = FindPolicyRow(id);
    if (row == nullptr) {
        return {};
    }
    // Only read here.
    const PolicyRef ref = PolicyRefOf(const_cast<TPolicyContainer&>(container), id);
    // get_if gives a pointer to the pointer held in the variant, hence the two stars to reach the
    // setting. Just one alternative is held, so the order of these tests does not matter.
    if (const auto* value = std::get_if<bool*>(&ref)) {
        return ConsoleText(**value ? "strSEnabled" : "strSDisabled");
    }
    if (const auto* value = std::get_if<std::uint8_t*>(&ref)) {
        return OptionByteText(**value);
    }
    if (const auto* value = std::get_if<std::int32_t*>(&ref)) {
        return NumberText(*row, **value);
    }
    if (const auto* value = std::get_if<std::string*>(&ref)) {
        // An empty string is how a text policy says that nothing is set.
        return (*value)->empty() ? ConsoleText("strSUndefinded") : **value;
    }
    if (const auto* value = std::get_if<TMasterPasswordPolicy*>(&ref)) {
        return ComplexityText(**value);
    }
    // Reached when the id has a row but PolicyRefOf has no case for it.
    return {};
}

// A second click on the same column turns the order round, and another column always starts
// ascending: from column 0 ascending, clicks on 1, 1 and 0 give 1 up, 1 down, 0 up.
void ClientPolicySort::Click(int clicked) noexcept {
    if (clicked == column) {
        ascending = !ascending;
    } else {
        column = clicked;
        ascending = true;
    }
}

// One state for all callers, kept until the program ends, so the chosen order outlasts a single
// dialog. The reference lets callers change it in place.
ClientPolicySort& ClientPolicySortState() noexcept {
    static ClientPolicySort state;
    return state;
}

// IncludeAll is set after Assign, so it matches the source whatever Assign does with it. Loading,
// Reset and Store all copy through here; a plain Assign in one of them could treat that field
// differently.
void CopyClientPolicy(const TPolicyContainer& from, TPolicyContainer& to) {
    to.Assign(from);
    to.MasterPassword.IncludeAll = from.MasterPassword.IncludeAll;
}

// Edits go to this copy, so leaving the dialog without Store leaves the caller's container as it
// was.
ClientPolicyDialogLogic::ClientPolicyDialogLogic(const TPolicyContainer& container) {
    CopyClientPolicy(container, working_);
}

// Replaces the working copy only; the defaults reach the caller's container with the next Store.
void ClientPolicyDialogLogic::Reset() {
    const TPolicyContainer defaults;
    CopyClientPolicy(defaults, working_);
}

void ClientPolicyDialogLogic::Store(TPolicyContainer& container) const {
    CopyClientPolicy(working_, container);
}

// ---- The value editor.

PolicyValueEditor::PolicyValueEditor(const TPolicyContainer& container, std::uint32_t id)
    : id_(id) {
    // For an unknown id everything but id_ keeps its initial value.
    const PolicyRow* row = FindPolicyRow(id);
    if (row == nullptr) {
        return;
    }
    kind_ = row->editor;
    minimum_ = row->minimum;
    maximum_ = row->maximum;
    step_ = row->step;
    const PolicyRef ref = PolicyRefOf(const_cast<TPolicyContainer&>(container), id);
    // Each std::get below relies on the table: Boolean and EnabledOnly need a bool, OptionByte a
    // byte, Integer, CheckInteger and List a 32-bit integer, EditableText a string. Giving a row
    // the wrong editor kind throws std::bad_variant_access here.
    switch (kind_) {
        case K::Boolean:
        case K::EnabledOnly:
            // EnabledOnly shows as on without looking at the stored value, which is put into
            // loaded_ further down.
            fields_.enabled = kind_ == K::EnabledOnly || *std::get<bool*>(ref);
            break;
        case K::Integer:
            // Taken as it is, even outside the row's range; the range is applied only when a
            // changed number is stored.
            fields_.number = *std::get<std::int32_t*>(ref);
            break;
        case K::OptionByte: {
            const std::uint8_t value = *std::get<std::uint8_t*>(ref);
            // The index is the byte itself, so Items must list its three texts in the order of the
            // byte values. A larger byte gives -1, no selection, which Store leaves alone.
            fields_.index = value <= opsDisabled ? value : -1;
            break;
        }
        case K::List: {
            // Index 0 is the "any value" item, so stored values move up by one: with three items,
            // -1 gives 0, 2 gives 3, and 3 gives -1. The size is cast to a signed type because -1
            // compared with an unsigned size would become a huge number and fail the test.
            const std::int32_t value = *std::get<std::int32_t*>(ref);
            // Any value the list has no text for shows as undefined.
            fields_.index = value >= -1 && value < static_cast<std::int32_t>(row->items.size())
                                ? value + 1
                                : -1;
            break;
        }
        case K::EditableText:
            // loaded_ gets the trimmed text as well, so spaces around a stored text do not count
            // as a change and are not removed by Store alone.
            fields_.text = std::string(TrimText(*std::get<std::string*>(ref)));
            break;
        case K::CheckInteger: {
            const std::int32_t value = *std::get<std::int32_t*>(ref);
            // A stored value of zero or less is no time to show, so the box starts from a preset:
            // 300 for 0x50004, 60 for the other id. Both lie inside their rows' ranges.
            const int shown = id == 0x50004 ? 300 : 60;
            fields_.number = value > 0 ? value : shown;
            // Store reverses this mapping: unchecked writes 0 and grey writes -1.
            fields_.check = value > 0   ? PolicyEditorFields::Check::Checked
                            : value < 0 ? PolicyEditorFields::Check::Grey
                                        : PolicyEditorFields::Check::Unchecked;
            break;
        }
        case K::Complexity: {
            const auto& rules = *std::get<TMasterPasswordPolicy*>(ref);
            fields_.meetComplexity = rules.MeetCompexity;
            fields_.includeAll = rules.IncludeAll;
            fields_.includeAtLeast = rules.IncludeAtLeast;
            // Higher bits are masked off here, so the fields hold only what the boxes can show;
            // Store puts those bits back from the container.
            fields_.selectedGroups = rules.SelectedGroups & kAllCharacterGroups;
            fields_.minGroups = rules.MinGroups;
            break;
        }
        case K::None:
            break;
    }
    // The snapshot Store compares with. It must be taken after the switch, or every loaded value
    // would look like an edit.
    loaded_ = fields_;
    if (kind_ == K::EnabledOnly) {
        // OK confirms the location even when the policy had it off.
        loaded_.enabled = *std::get<bool*>(ref);
    }
}

// Empty for an unknown id and for a row without a label key.
std::string PolicyValueEditor::Label() const {
    const PolicyRow* row = FindPolicyRow(id_);
    return row != nullptr && !row->labelKey.empty() ? ConsoleText(row->labelKey) : std::string();
}

// Checked apart from the label, since a row may have one without the other: 0x50013 has a label
// but no unit.
std::string PolicyValueEditor::Unit() const {
    const PolicyRow* row = FindPolicyRow(id_);
    return row != nullptr && !row->unitKey.empty() ? ConsoleText(row->unitKey) : std::string();
}

// The positions are what fields_.index refers to, so a change of order here needs the same change
// in loading and in Store. Kinds without a list give an empty vector.
std::vector<std::string> PolicyValueEditor::Items() const {
    std::vector<std::string> items;
    switch (kind_) {
        case K::OptionByte:
            items = {ConsoleText("lpAnyValue"), ConsoleText("strSEnabled"),
                     ConsoleText("strSDisabled")};
            break;
        case K::List: {
            // Takes index 0, which Store writes as -1; the table's items follow from index 1.
            items.push_back(ConsoleText("lpAnyValue"));
            // A list editor exists only for a row of the table.
            if (const PolicyRow* row = FindPolicyRow(id_); row != nullptr) {
                for (const std::string_view key : row->items) {
                    items.push_back(ConsoleText(key));
                }
            }
            break;
        }
        case K::EditableText:
            // Suggestions for a free text: nothing, or the domain name of this machine's
            // surroundings. Only two ids have this editor, so whatever is not 0x50025 is 0x50026.
            items = {std::string(), id_ == 0x50025 ? GetLogonDomainName() : GetDnsDomainName()};
            break;
        default:
            break;
    }
    return items;
}

// Keeps two rules: at least one group stays selected, and minGroups is never above the number
// selected. With groups 0x7 and minGroups 3, unticking 0x1 leaves 0x6 and lowers minGroups to 2.
// Ticking it again does not raise minGroups.
void PolicyValueEditor::ToggleSymbol(std::uint32_t group, bool checked) {
    auto& groups = fields_.selectedGroups;
    groups = (checked ? groups | group : groups & ~group) & kAllCharacterGroups;
    // Unticking the last group puts it straight back: 0x4 without 0x4 is 0, so 0x4 is selected
    // again. The caller has to show the box from the fields, not from the click.
    if (groups == 0) {
        groups = group & kAllCharacterGroups;
    }
    fields_.minGroups = std::min(fields_.minGroups, std::popcount(groups));
}

// Writes nothing when the fields equal the loaded ones, so confirming an untouched editor keeps
// even a value outside the range or without a list text.
void PolicyValueEditor::Store(TPolicyContainer& container) const {
    if (kind_ == K::None || fields_ == loaded_) {
        return;
    }
    // Looked up anew in the container given here, which need not be the one the editor was loaded
    // from.
    const PolicyRef ref = PolicyRefOf(container, id_);
    switch (kind_) {
        case K::Boolean:
        case K::EnabledOnly:
            *std::get<bool*>(ref) = kind_ == K::EnabledOnly || fields_.enabled;
            break;
        // A changed number is brought into the row's range: 40 backups are stored as 32.
        case K::Integer:
            *std::get<std::int32_t*>(ref) = std::clamp(fields_.number, minimum_, maximum_);
            break;
        case K::OptionByte:
            // With no selection the index is negative and the stored byte stays, rather than being
            // turned into some valid value.
            if (fields_.index >= 0 && fields_.index <= opsDisabled) {
                *std::get<std::uint8_t*>(ref) = static_cast<std::uint8_t>(fields_.index);
            }
            break;
        case K::List:
            // Undoes the shift made on loading: index 0 stores -1, index 3 stores 2. A negative
            // index leaves the value as it was.
            if (fields_.index >= 0) {
                *std::get<std::int32_t*>(ref) = fields_.index - 1;
            }
            break;
        // Stored just as typed, since only loading trims; an empty text sets the policy back to
        // undefined.
        case K::EditableText:
            *std::get<std::string*>(ref) = fields_.text;
            break;
        // Both rows of this kind have a minimum above zero, so a checked time, once clamped,
        // cannot be mistaken for the 0 of an unchecked box or the -1 of a grey one.
        case K::CheckInteger:
            *std::get<std::int32_t*>(ref) = fields_.check == PolicyEditorFields::Check::Checked
                                                ? std::clamp(fields_.number, minimum_, maximum_)
                                            : fields_.check == PolicyEditorFields::Check::Grey ? -1
                                                                                               : 0;
            break;
        case K::Complexity: {
            auto& rules = *std::get<TMasterPasswordPolicy*>(ref);
            // Each rule on its own, so that bits the boxes do not show stay.
            if (fields_.meetComplexity != loaded_.meetComplexity) {
                rules.MeetCompexity = fields_.meetComplexity;
            }
            if (fields_.includeAll != loaded_.includeAll) {
                rules.IncludeAll = fields_.includeAll;
            }
            if (fields_.includeAtLeast != loaded_.includeAtLeast) {
                rules.IncludeAtLeast = fields_.includeAtLeast;
            }
            if (fields_.selectedGroups != loaded_.selectedGroups) {
                // Takes the four group bits from the boxes and the rest from the container: a
                // stored 0x13 with boxes 0x5 becomes 0x10 | 0x5 = 0x15.
                rules.SelectedGroups =
                    (rules.SelectedGroups & ~kAllCharacterGroups) | fields_.selectedGroups;
            }
            // This can differ without a direct edit, because ToggleSymbol lowers it when groups
            // are unticked.
            if (fields_.minGroups != loaded_.minGroups) {
                rules.MinGroups = fields_.minGroups;
            }
            break;
        }
        case K::None:
            break;
    }
}

}  // namespace cv
