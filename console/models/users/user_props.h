#pragma once
// The user properties dialog without widgets: one account, several at once
// or a new one. It loads the accounts into its fields, keeps the rules that
// enable controls, checks the input on OK and stores the fields back into
// the accounts it was given (working copies the caller sends). The widget
// binds the fields and calls the change events; it never decides a rule.
//
// Several accounts: only the account boxes, the second factor and the
// address check can change, each only when the administrator touched it;
// nothing else is written, so one account's values never spread to the
// others.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secure.h"

namespace cv {

struct ConsoleSession;
class TCRVUserObject;
class TCRVGroupObject;

class UserPropsLogic {
  public:
    // How the account signs in (the radio group).
    enum class Auth { None, Windows, Standard, Azure, Oidc };
    // The text fields the widget binds, by the name of their control.
    enum class Field {
        FullName,
        Email,
        Phone,
        Department,
        Description,
        Login,
        Sam,
        Upn,
        DN,
        GUID,
        AzureId,
        AzureUpn,
        AzureType,
        OidcId,
        OidcName,
        FixedIP,
        IPFrom,
        IPTo,
        Count
    };
    // The check boxes; with several accounts they may be mixed.
    enum class Box { Disabled, CannotChangePassword, MustChangePassword, VerifyIP, Count };
    // The roles in the order of their boxes.
    static constexpr std::size_t kRoleCount = 6;
    // The text key of a field whose accounts differ.
    static constexpr std::string_view kMultipleValues = "upMultipleValues";
    // The nine characters an account name cannot hold.
    static constexpr std::string_view kForbiddenNameChars = "<>\\/:*?\"|";

    // users: the accounts edited (one, several, or the new one when adding).
    UserPropsLogic(const ConsoleSession& session,
                   std::vector<std::shared_ptr<TCRVUserObject>> users, bool adding);

    bool Adding() const noexcept { return adding_; }
    bool Multiple() const noexcept { return users_.size() > 1; }
    // On a mirror every input is read-only and OK changes nothing.
    bool ReadOnly() const noexcept;
    std::string Caption() const;
    std::string HeaderText() const;
    bool RolesPageVisible() const noexcept;
    bool SinglePagesVisible() const noexcept { return !Multiple(); }

    // ---- Fields and their rules.
    const std::string& Text(Field field) const { return texts_[Index(field)]; }
    bool TextEnabled(Field field) const;
    void SetText(Field field, std::string_view value);

    Auth GetAuth() const noexcept { return auth_; }
    bool AuthEnabled(Auth auth) const;
    // rbAuthClick: the account boxes follow the kind of sign-in.
    void SetAuth(Auth auth);

    // Checked, unchecked or mixed (none).
    std::optional<bool> GetBox(Box box) const { return boxes_[Index(box)]; }
    bool BoxEnabled(Box box) const;
    void SetBox(Box box, bool checked);

    bool FixedIP() const noexcept { return fixedIP_; }
    void SetFixedIP(bool fixed);

    // The index of the second-factor mode; -1 when several accounts differ.
    int TwoFactorMode() const noexcept { return twoFactorMode_; }
    void SetTwoFactorMode(int mode);

    bool Role(std::size_t index) const { return roles_.at(index); }
    void SetRole(std::size_t index, bool held);

    // The password box: an account that has a password shows the
    // placeholder, which means "unchanged"; typing replaces it.
    bool PasswordPlaceholder() const noexcept { return !passwordTyped_; }
    void SetPassword(SecureString password);
    // Entering the box clears the placeholder, leaving it empty puts it back.
    void PasswordFocusIn();
    void PasswordFocusOut();
    bool PasswordEnabled() const { return TextEnabled(Field::Login); }

    // The groups the account is a member of (rows of the "Member of" page).
    const std::vector<std::shared_ptr<TCRVGroupObject>>& Groups() const noexcept { return groups_; }
    // Groups already listed are not listed twice.
    void AddGroups(std::span<const std::shared_ptr<TCRVGroupObject>> groups);
    void RemoveGroups(std::span<const std::size_t> rows);

    bool OkEnabled() const;

    // ---- OK.
    struct Problem {
        std::string text;
        // A password the client policy refuses: the administrator may
        // override it (Ignore) and press OK again.
        bool policy = false;
        Field focus = Field::Count;
    };
    // The checks in their order; the first failure is returned.
    std::optional<Problem> Check() const;
    // The administrator chose Ignore for the policy's refusal.
    void IgnorePolicy() noexcept { policyIgnored_ = true; }
    // Writes the fields into the accounts. Call after Check found nothing.
    void Store();

  private:
    template <class E>
    static std::size_t Index(E e) noexcept {
        return static_cast<std::size_t>(e);
    }
    void LoadOne(const TCRVUserObject& user);
    void LoadSeveral();
    void StoreOne(TCRVUserObject& user) const;
    void StoreSeveral(TCRVUserObject& user) const;
    void StoreAddress(TCRVUserObject& user) const;
    // The addresses to verify must be addresses (IPv4 or IPv6).
    std::optional<Problem> CheckAddress() const;
    // The name the account will have after Store.
    std::string StoredName() const;
    bool FirstIsAdmin() const;
    bool FirstIsBuiltInAdmin() const;
    // A new own-credentials account, or one that had none, needs a password.
    bool NeedsPassword() const;

    const ConsoleSession& session_;
    std::vector<std::shared_ptr<TCRVUserObject>> users_;
    bool adding_;
    std::array<std::string, static_cast<std::size_t>(Field::Count)> texts_;
    std::array<std::optional<bool>, static_cast<std::size_t>(Box::Count)> boxes_{};
    std::array<bool, static_cast<std::size_t>(Box::Count)> boxTouched_{};
    std::array<bool, kRoleCount> roles_{};
    Auth auth_ = Auth::None;
    bool fixedIP_ = false;
    bool addressTouched_ = false;
    int twoFactorMode_ = 0;
    bool twoFactorTouched_ = false;
    SecureString password_;
    bool passwordTyped_ = false;
    bool policyIgnored_ = false;
    std::vector<std::shared_ptr<TCRVGroupObject>> groups_;
};

}  // namespace cv
