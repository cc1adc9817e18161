/*
 * Holds the state behind the account properties dialog and decides what may be edited, what is
 * wrong and what is written back. The constructor loads one account in full, or the common values
 * of several. The setters then change only this state and note what was touched, and Store writes
 * it into the same shared account objects. For one account nearly everything is rewritten, while
 * for several just the touched values are, so differing values survive. Check must run before
 * Store, which validates nothing itself.
 */
#include "console/models/users/user_props.h"

#include <arpa/inet.h>

#include <algorithm>

#include "common/passfile/access_rights.h"
#include "common/passfile/utils.h"
#include "console/client/console_session.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "platform/text.h"

namespace cv {
namespace {

using Field = UserPropsLogic::Field;
using Box = UserPropsLogic::Box;
using Auth = UserPropsLogic::Auth;

// The kind of sign-in AuthMode names; of several bits the last of the
// order password, Windows, Entra ID, OpenID Connect wins.
Auth AuthOf(std::uint32_t mode) {
    Auth auth = Auth::None;
    // Later tests overwrite earlier ones, so amPassword | amWindows gives Auth::Windows; a mode
    // with none of the four bits gives Auth::None.
    if ((mode & amPassword) != 0) {
        auth = Auth::Standard;
    }
    if ((mode & amWindows) != 0) {
        auth = Auth::Windows;
    }
    if ((mode & amEntraId) != 0) {
        auth = Auth::Azure;
    }
    if ((mode & amOidc) != 0) {
        auth = Auth::Oidc;
    }
    return auth;
}

// Not an exact reverse of AuthOf: a Windows account is written with the single sign-on bit as
// well, and of several stored bits just the chosen kind is written back.
std::uint32_t AuthModeOf(Auth auth) {
    switch (auth) {
        case Auth::Standard:
            return amPassword;
        case Auth::Windows:
            return amWindows | amSingleSignOn;
        case Auth::Azure:
            return amEntraId;
        case Auth::Oidc:
            return amOidc;
        case Auth::None:
            break;
    }
    return 0;
}

std::string Trim(std::string_view text) {
    return std::string(TrimText(text));
}

std::string WithoutBlanks(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\t') {
            out.push_back(c);
        }
    }
    return out;
}

bool IsAddress(std::string_view text) {
    const std::string bare = WithoutBlanks(text);
    // 16 bytes hold an IPv6 address, the larger of the two. inet_pton answers 1 only for a
    // well-formed address, so an empty text fails.
    unsigned char buffer[16];
    return inet_pton(AF_INET, bare.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, bare.c_str(), buffer) == 1;
}

// These fields follow rules of their own: they show real values and stay editable with several
// accounts, and changing them sets addressTouched_.
constexpr bool IsAddressField(Field field) {
    return field == Field::FixedIP || field == Field::IPFrom || field == Field::IPTo;
}

}  // namespace

UserPropsLogic::UserPropsLogic(const ConsoleSession& session,
                               std::vector<std::shared_ptr<TCRVUserObject>> users, bool adding)
    : session_(session), users_(std::move(users)), adding_(adding) {
    // The rest of the class reads users_.front() without a test, so an empty list must be refused
    // here.
    if (users_.empty()) {
        throw Exception(ConsoleText("upNoAccount"));
    }
    if (Multiple()) {
        LoadSeveral();
    } else {
        LoadOne(*users_.front());
    }
}

// A mirrorRole of 2 locks the whole dialog: the Enabled methods answer false, Check finds no
// problem and Store returns without writing.
bool UserPropsLogic::ReadOnly() const noexcept {
    return session_.serverInfo.mirrorRole == 2;
}

bool UserPropsLogic::FirstIsAdmin() const {
    return users_.front()->IsAdmin();
}

// Super administrators are treated like the built-in account: loaded as a single account they show
// the Standard sign-in, cannot be switched to Windows and are not saved as disabled.
bool UserPropsLogic::FirstIsBuiltInAdmin() const {
    return IsBuiltInAdmin(*users_.front()) || users_.front()->IsSuperAdmin();
}

std::string UserPropsLogic::Caption() const {
    std::string caption;
    if (adding_) {
        caption = ConsoleText("propsAddUser");
    } else if (!Multiple()) {
        caption = ConsoleTextWith("propsCaption", users_.front()->Name());
    } else {
        // Names at most three accounts: a, b and c give "[a, b, c]", and a fourth turns it into
        // "[a, b, c, ...]".
        std::string names = "[";
        for (std::size_t i = 0; i < users_.size() && i < 3; ++i) {
            names += (i > 0 ? ", " : "") + users_[i]->Name();
        }
        names += users_.size() > 3 ? ", ...]" : "]";
        caption = ConsoleTextWith("propsCaption", names);
    }
    if (ReadOnly()) {
        caption += ConsoleText("strSReadOnly");
    }
    return caption;
}

std::string UserPropsLogic::HeaderText() const {
    if (Multiple()) {
        return ConsoleText("propsMultipleUsers");
    }
    // The first field with text wins. It reads the dialog's texts and not the account, so the
    // header follows what has been typed.
    for (const Field field : {Field::FullName, Field::Login, Field::Sam}) {
        if (!Text(field).empty()) {
            return Text(field);
        }
    }
    return {};
}

// StoreOne asks the same question before it writes the roles, so a page that was not shown cannot
// change them.
bool UserPropsLogic::RolesPageVisible() const noexcept {
    return session_.isAdmin && !Multiple();
}

// Some fields share one stored value: AzureId and OidcId both show the account's AzureId, and
// Login and OidcName both show its name. Sam falls back to the name when the account has none.
void UserPropsLogic::LoadOne(const TCRVUserObject& user) {
    const auto set = [&](Field field, std::string_view value) {
        texts_[Index(field)] = std::string(value);
    };
    set(Field::FullName, user.FullName());
    set(Field::Email, user.Email());
    set(Field::Phone, user.TelephoneMobile());
    set(Field::Description, user.Description());
    set(Field::Department, user.Department());
    set(Field::Login, user.Name());
    set(Field::Sam, user.Sam().empty() ? user.Name() : user.Sam());
    set(Field::Upn, user.Upn());
    set(Field::DN, user.StoredDN());
    set(Field::GUID, user.GUID());
    set(Field::AzureId, user.AzureId());
    set(Field::AzureUpn, user.AzureUpn());
    set(Field::AzureType, user.AzureType());
    set(Field::OidcId, user.AzureId());
    set(Field::OidcName, user.Name());
    // The built-in account shows as Standard whatever its stored mode says.
    auth_ = FirstIsBuiltInAdmin() ? Auth::Standard : AuthOf(user.AuthMode());
    // A new account types its password; an existing one keeps it unless
    // one is typed.
    passwordTyped_ = adding_;

    if (FirstIsBuiltInAdmin()) {
        boxes_[Index(Box::Disabled)] = false;
        boxes_[Index(Box::CannotChangePassword)] = false;
    } else {
        boxes_[Index(Box::Disabled)] = user.Disabled();
        boxes_[Index(Box::CannotChangePassword)] = user.CannotChangePass();
    }
    boxes_[Index(Box::MustChangePassword)] = user.MustChangePass();
    boxes_[Index(Box::VerifyIP)] = user.NeedVerifyIP();
    // There is no stored switch between the two forms: a stored fixed address selects it,
    // otherwise the range applies.
    fixedIP_ = !user.IP().empty();
    set(Field::FixedIP, user.IP());
    set(Field::IPFrom, user.IPRangeLow());
    set(Field::IPTo, user.IPRangeHigh());

    for (const std::string& id : user.MemberOfGroups()) {
        if (auto group = FindGroupByID(session_, id)) {
            groups_.push_back(std::move(group));
        }
    }
    // A stored mode outside 0 to 4 is pulled to the nearer end, so 7 shows as 4. The value -1 is
    // left to mean differing modes in LoadSeveral.
    twoFactorMode_ = std::clamp(static_cast<int>(user.TwoFactorMode()), 0, 4);
    // The order here fixes the meaning of each index for SetRole and for StoreOne, which writes
    // roles_[0] to roles_[5] back in the same order.
    roles_ = {user.RoleServerAdmin(), user.RoleDBAdmin(),    user.RoleUserAdmin(),
              user.RoleLogReader(),   user.RoleADOperator(), user.RoleGroupAdmin()};
    // Comes after the boxes are loaded, because for a sign-in kind checked elsewhere it ticks
    // CannotChangePassword, which loading would otherwise overwrite.
    SetAuth(auth_);
}

void UserPropsLogic::LoadSeveral() {
    // The placeholder is for display: StoreSeveral does not write these texts, and Check does not
    // examine them.
    for (std::size_t f = 0; f < texts_.size(); ++f) {
        if (!IsAddressField(static_cast<Field>(f))) {
            texts_[f] = ConsoleText(kMultipleValues);
        }
    }
    const TCRVUserObject& first = *users_.front();
    auth_ = AuthOf(first.AuthMode());
    // Gives the shared value, or nothing when one account differs: Disabled of true, true and
    // false gives nullopt, the box's mixed state.
    const auto common = [&](auto read) -> std::optional<bool> {
        const bool value = read(first);
        for (const auto& user : users_) {
            if (read(*user) != value) {
                return std::nullopt;
            }
        }
        return value;
    };
    boxes_[Index(Box::Disabled)] = common([](const TCRVUserObject& u) { return u.Disabled(); });
    boxes_[Index(Box::CannotChangePassword)] =
        common([](const TCRVUserObject& u) { return u.CannotChangePass(); });
    boxes_[Index(Box::MustChangePassword)] =
        common([](const TCRVUserObject& u) { return u.MustChangePass(); });
    boxes_[Index(Box::VerifyIP)] = common([](const TCRVUserObject& u) { return u.NeedVerifyIP(); });
    // The address fields start with the first account's range, even if the others differ.
    // StoreSeveral writes them only after addressTouched_ is set.
    fixedIP_ = false;
    texts_[Index(Field::IPFrom)] = first.IPRangeLow();
    texts_[Index(Field::IPTo)] = first.IPRangeHigh();
    twoFactorMode_ = first.TwoFactorMode();
    for (const auto& user : users_) {
        if (user->TwoFactorMode() != first.TwoFactorMode()) {
            // Marks differing modes; StoreSeveral skips a negative mode, so each account then
            // keeps its own.
            twoFactorMode_ = -1;
        }
    }
}

bool UserPropsLogic::TextEnabled(Field field) const {
    if (ReadOnly()) {
        return false;
    }
    // A mixed box counts as unticked, so the address fields stay closed until VerifyIP is ticked
    // for the accounts. Fixed address and range exclude each other.
    const bool verify = GetBox(Box::VerifyIP).value_or(false);
    switch (field) {
        case Field::FixedIP:
            return verify && fixedIP_;
        case Field::IPFrom:
        case Field::IPTo:
            return verify && !fixedIP_;
        case Field::Login:
            return !Multiple() && auth_ == Auth::Standard;
        default:
            return !Multiple();
    }
}

void UserPropsLogic::SetText(Field field, std::string_view value) {
    texts_[Index(field)] = std::string(value);
    if (IsAddressField(field)) {
        addressTouched_ = true;
    }
}

bool UserPropsLogic::AuthEnabled(Auth auth) const {
    if (ReadOnly() || Multiple()) {
        return false;
    }
    // The built-in and super administrators cannot be moved to a Windows sign-in.
    return !(auth == Auth::Windows && FirstIsBuiltInAdmin());
}

void UserPropsLogic::SetAuth(Auth auth) {
    auth_ = auth;
    // Accounts another service checks the password of cannot change it
    // here. With several accounts nothing is forced: their kinds differ.
    if (!Multiple() && auth_ != Auth::Standard && auth_ != Auth::None) {
        // The tick is only set here, not taken back: after a return to Standard it stays until the
        // administrator clears it, which BoxEnabled allows for an account that is no
        // administrator.
        boxes_[Index(Box::CannotChangePassword)] = true;
    }
}

bool UserPropsLogic::BoxEnabled(Box box) const {
    if (ReadOnly()) {
        return false;
    }
    switch (box) {
        case Box::Disabled:
            // With several accounts the box stays open even if the built-in administrator is among
            // them, since StoreSeveral skips that account.
            return Multiple() || !FirstIsBuiltInAdmin();
        case Box::CannotChangePassword:
        case Box::MustChangePassword:
            return Multiple() || (auth_ == Auth::Standard && !FirstIsAdmin());
        case Box::VerifyIP:
        case Box::Count:
            break;
    }
    return true;
}

// Records the touch even if the value stays the same, because with several accounts a touched box
// is written to them and an untouched one is not.
void UserPropsLogic::SetBox(Box box, bool checked) {
    boxes_[Index(box)] = checked;
    boxTouched_[Index(box)] = true;
}

void UserPropsLogic::SetFixedIP(bool fixed) {
    fixedIP_ = fixed;
    addressTouched_ = true;
}

void UserPropsLogic::SetTwoFactorMode(int mode) {
    twoFactorMode_ = mode;
    twoFactorTouched_ = true;
}

void UserPropsLogic::SetRole(std::size_t index, bool held) {
    // at() checks the index, so one beyond the roles raises instead of writing outside the
    // container.
    roles_.at(index) = held;
}

// A new password withdraws an earlier decision to ignore the policy, so Check tests it afresh.
void UserPropsLogic::SetPassword(SecureString password) {
    password_ = std::move(password);
    passwordTyped_ = true;
    policyIgnored_ = false;
}

// Entering the box starts a new password from empty; once typing has begun, coming back keeps what
// was entered.
void UserPropsLogic::PasswordFocusIn() {
    if (!passwordTyped_) {
        password_.clear();
        passwordTyped_ = true;
    }
}

// Leaving the box empty returns an existing account to keeping its password. Where one is needed
// the typed state stays, so Check reports the missing password.
void UserPropsLogic::PasswordFocusOut() {
    if (passwordTyped_ && password_.empty() && !NeedsPassword()) {
        passwordTyped_ = false;
    }
}

// Needed for a new account and for one that moves to Standard from another kind. The second case
// reads the stored AuthMode, so the answer is meaningful until StoreOne replaces that mode.
bool UserPropsLogic::NeedsPassword() const {
    return !Multiple() && auth_ == Auth::Standard &&
           (adding_ || (users_.front()->AuthMode() & amPassword) == 0);
}

void UserPropsLogic::AddGroups(std::span<const std::shared_ptr<TCRVGroupObject>> groups) {
    for (const auto& group : groups) {
        // Skips null entries and groups already listed; the comparison is of pointers, so it
        // relies on callers passing the session's own group objects.
        if (group && std::find(groups_.begin(), groups_.end(), group) == groups_.end()) {
            groups_.push_back(group);
        }
    }
}

void UserPropsLogic::RemoveGroups(std::span<const std::size_t> rows) {
    std::vector<std::size_t> sorted(rows.begin(), rows.end());
    // Sorting through reverse iterators gives descending order, so each removal leaves the lower
    // rows still to come in place. Rows {1, 3, 1} become {3, 1}, and from a, b, c, d first d and
    // then b goes, leaving a and c. Duplicates must go first, or the second 1 would remove c.
    std::sort(sorted.rbegin(), sorted.rend());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (const std::size_t row : sorted) {
        if (row < groups_.size()) {
            groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(row));
        }
    }
}

// Tests only that the fields the sign-in kind cannot do without hold more than blanks; the
// costlier tests wait for Check.
bool UserPropsLogic::OkEnabled() const {
    if (ReadOnly()) {
        return false;
    }
    if (Multiple()) {
        return true;
    }
    const auto filled = [&](Field field) { return !Trim(Text(field)).empty(); };
    switch (auth_) {
        case Auth::Standard:
            return filled(Field::Login);
        case Auth::Windows:
            return filled(Field::Sam);
        case Auth::Azure:
            return filled(Field::AzureId) && filled(Field::AzureUpn);
        case Auth::Oidc:
            return filled(Field::OidcId) && filled(Field::OidcName);
        case Auth::None:
            break;
    }
    return false;
}

// The name the account will have after StoreOne, so the two must change together. Existing Windows
// and Entra ID accounts keep their name even when Sam or AzureUpn is edited, while Standard and
// OpenID Connect take it from the dialog.
std::string UserPropsLogic::StoredName() const {
    const TCRVUserObject& user = *users_.front();
    switch (auth_) {
        case Auth::Standard:
            return Trim(Text(Field::Login));
        case Auth::Windows:
            return adding_ ? Text(Field::Sam) : user.Name();
        case Auth::Azure:
            return adding_ ? Text(Field::AzureUpn) : user.Name();
        case Auth::Oidc:
            return Text(Field::OidcName);
        case Auth::None:
            break;
    }
    return user.Name();
}

// Returns the first problem found, or nothing. The flag in a Problem is true just for a password
// policy refusal, the one that policyIgnored_ can set aside; Field::Count means that no text field
// is to blame.
std::optional<UserPropsLogic::Problem> UserPropsLogic::Check() const {
    if (ReadOnly()) {
        return std::nullopt;
    }
    if (Multiple()) {
        // Several accounts change no name, password or text.
        return addressTouched_ ? CheckAddress() : std::nullopt;
    }
    const TCRVUserObject& first = *users_.front();
    // The field a name clash is reported on: the one the name comes from for this kind of sign-in.
    const Field nameField = auth_ == Auth::Standard  ? Field::Login
                            : auth_ == Auth::Windows ? Field::Sam
                            : auth_ == Auth::Azure   ? Field::AzureUpn
                                                     : Field::OidcName;
    const std::string name = StoredName();
    // 1. Names are unique whatever the kind of sign-in, and none passes for
    // another; as on the server, a name kept as it is stays allowed.
    if (!name.empty() && name != first.Name() &&
        session_.users.FindNameTaken(name, first.ID()) != nullptr) {
        return Problem{ConsoleTextWith("propsUserExists", name), false, nameField};
    }
    if (auth_ == Auth::Standard) {
        // 2. Characters an account name cannot hold.
        if (name.find_first_of(kForbiddenNameChars) != std::string::npos) {
            return Problem{ConsoleText("propsBadChars"), false, Field::Login};
        }
        // 3. and 4.
        if (name.empty()) {
            return Problem{ConsoleText("propsNoUserName"), false, Field::Login};
        }
        // A new account starts with passwordTyped_ set, so the first half catches its empty
        // password. The second half catches an existing account that changes to Standard without
        // one. An existing password account left alone passes both.
        if ((passwordTyped_ && password_.empty()) || (NeedsPassword() && !passwordTyped_)) {
            return Problem{ConsoleText("propsNoPassword"), false, Field::Count};
        }
        // An unchanged password is not tested against the policy. CheckPassword refuses by
        // throwing, and its text becomes the message.
        if (passwordTyped_ && session_.localPolicy.Active && !policyIgnored_) {
            try {
                session_.localPolicy.CheckPassword({password_.data(), password_.size()}, nullptr);
            } catch (const std::exception& e) {
                return Problem{e.what(), true, Field::Count};
            }
        }
    }
    if (!Text(Field::Email).empty() && !IsValidEmail(Text(Field::Email))) {
        return Problem{ConsoleText("propsBadEmail"), false, Field::Email};
    }
    return CheckAddress();
}

std::optional<UserPropsLogic::Problem> UserPropsLogic::CheckAddress() const {
    // The addresses matter only while VerifyIP is ticked, so unfinished ones do not block saving
    // otherwise.
    if (!GetBox(Box::VerifyIP).value_or(false)) {
        return std::nullopt;
    }
    const std::vector<Field> fields = fixedIP_ ? std::vector<Field>{Field::FixedIP}
                                               : std::vector<Field>{Field::IPFrom, Field::IPTo};
    for (const Field field : fields) {
        if (!IsAddress(Text(field))) {
            return Problem{ConsoleText("propsBadAddress"), false, field};
        }
    }
    return std::nullopt;
}

// The form not in use is emptied. LoadOne picks the fixed form whenever an address is stored, so
// one left behind would hide the range at the next opening.
void UserPropsLogic::StoreAddress(TCRVUserObject& user) const {
    if (fixedIP_) {
        user.SetIP(WithoutBlanks(Text(Field::FixedIP)));
        user.SetIPRangeLow({});
        user.SetIPRangeHigh({});
    } else {
        user.SetIP({});
        user.SetIPRangeLow(WithoutBlanks(Text(Field::IPFrom)));
        user.SetIPRangeHigh(WithoutBlanks(Text(Field::IPTo)));
    }
}

void UserPropsLogic::StoreOne(TCRVUserObject& user) const {
    user.SetFullName(Text(Field::FullName));
    user.SetEmail(Text(Field::Email));
    user.SetTelephoneMobile(Text(Field::Phone));
    user.SetDepartment(Text(Field::Department));
    user.SetDescription(Text(Field::Description));
    user.SetDisabled(GetBox(Box::Disabled).value_or(false) && !FirstIsBuiltInAdmin());
    user.SetCannotChangePass(GetBox(Box::CannotChangePassword).value_or(false));
    user.SetMustChangePass(GetBox(Box::MustChangePassword).value_or(false));
    user.SetNeedVerifyIP(GetBox(Box::VerifyIP).value_or(false));
    user.SetAuthMode(AuthModeOf(auth_));
    // Only the identity fields of the chosen kind are written; those of the other kinds keep what
    // the account held.
    switch (auth_) {
        case Auth::Windows:
            if (adding_) {
                user.SetName(Text(Field::Sam));
            }
            user.SetSam(Text(Field::Sam));
            user.SetUpn(Text(Field::Upn));
            user.SetDN(Text(Field::DN));
            user.SetGUID(Text(Field::GUID));
            break;
        case Auth::Standard:
            user.SetName(Trim(Text(Field::Login)));
            // Without a typed password both the password and its hash stay untouched; with one
            // they are set together so that they match. The view points into password_, which must
            // not change while it is in use.
            if (passwordTyped_ && !password_.empty()) {
                const std::string_view typed(password_.data(), password_.size());
                user.SetPassword(typed);
                user.SetPassHash(PassHashOf(typed));
            }
            break;
        case Auth::Azure:
            if (adding_) {
                user.SetName(Text(Field::AzureUpn));
            }
            user.SetAzureId(Text(Field::AzureId));
            user.SetAzureUpn(Text(Field::AzureUpn));
            user.SetAzureType(Text(Field::AzureType));
            break;
        case Auth::Oidc:
            user.SetName(Text(Field::OidcName));
            user.SetAzureId(Text(Field::OidcId));
            break;
        case Auth::None:
            break;
    }
    StoreAddress(user);
    // Membership is rebuilt from the dialog's list; without the clear, groups removed there would
    // stay on the account.
    user.MemberOfGroups().clear();
    for (const auto& group : groups_) {
        user.AddMemberOf(group->ID());
    }
    user.SetTwoFactorMode(twoFactorMode_);
    if (RolesPageVisible()) {
        user.SetRoleServerAdmin(roles_[0]);
        user.SetRoleDBAdmin(roles_[1]);
        user.SetRoleUserAdmin(roles_[2]);
        user.SetRoleLogReader(roles_[3]);
        user.SetRoleADOperator(roles_[4]);
        user.SetRoleGroupAdmin(roles_[5]);
    }
}

void UserPropsLogic::StoreSeveral(TCRVUserObject& user) const {
    // Gives a value only for a box that was touched and is not mixed, so an untouched Disabled
    // leaves each account's own setting alone.
    const auto touched = [&](Box box) -> std::optional<bool> {
        return boxTouched_[Index(box)] ? GetBox(box) : std::nullopt;
    };
    // The built-in administrator is never deactivated.
    if (const auto disabled = touched(Box::Disabled); disabled && !IsBuiltInAdmin(user)) {
        user.SetDisabled(*disabled);
    }
    if (const auto value = touched(Box::CannotChangePassword)) {
        user.SetCannotChangePass(*value);
    }
    if (const auto value = touched(Box::MustChangePassword)) {
        user.SetMustChangePass(*value);
    }
    if (twoFactorTouched_ && twoFactorMode_ >= 0) {
        user.SetTwoFactorMode(twoFactorMode_);
    }
    if (const auto value = touched(Box::VerifyIP)) {
        user.SetNeedVerifyIP(*value);
    }
    // Writes the same address or range to each of the accounts, replacing what they had.
    if (addressTouched_) {
        StoreAddress(user);
    }
}

// Changes the very objects the constructor was given, so the caller sees the result in its own
// list.
void UserPropsLogic::Store() {
    if (ReadOnly()) {
        return;
    }
    if (Multiple()) {
        for (const auto& user : users_) {
            StoreSeveral(*user);
        }
    } else {
        StoreOne(*users_.front());
    }
}

}  // namespace cv
