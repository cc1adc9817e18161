/*
 * Finds users, groups and databases in the session's own lists and turns mode bits, roles and
 * status codes into words. A finder hands on the pointer its list returns, and UserOrGroupName
 * treats null as not found. The wording functions keep no state and fetch their words through
 * ConsoleText, so a result follows the language active at the call. Lists of words get a separator
 * after each one, and CutSeparator takes the last one off.
 */
#include "console/models/common/console_lookups.h"

#include "common/passfile/access_rights.h"
#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "platform/text.h"

namespace cv {
namespace {

// Each name followed by ", ", the last separator cut off.
void AppendListed(std::string& list, std::string_view name) {
    list.append(name);
    list.append(", ");
}
// The size test keeps an empty list empty; without it the subtraction would wrap around to a huge
// size. The last two bytes go whatever they are, so pass it a list built by AppendListed.
std::string CutSeparator(std::string list) {
    if (list.size() >= 2) {
        list.resize(list.size() - 2);
    }
    return list;
}

}  // namespace

std::shared_ptr<TCRVUserObject> FindUserByID(const ConsoleSession& session, std::string_view id) {
    return session.users.FindByID(id);
}

std::shared_ptr<TCRVGroupObject> FindGroupByID(const ConsoleSession& session, std::string_view id) {
    return session.groups.FindByID(id);
}

std::shared_ptr<TCRVFileObject> FindDatabaseByID(const ConsoleSession& session,
                                                 std::string_view id) {
    return session.databases.FindByID(id);
}

std::shared_ptr<TCrvAdObject> FindUserOrGroupByID(const ConsoleSession& session,
                                                  std::string_view id) {
    if (auto user = FindUserByID(session, id)) {
        return user;
    }
    return FindGroupByID(session, id);
}

std::string UserOrGroupName(const ConsoleSession& session, std::string_view id) {
    const auto found = FindUserOrGroupByID(session, id);
    return found ? found->Name() : ConsoleText("txtUndefinedObject");
}

std::string NamesInQuestion(std::span<const std::string> names) {
    constexpr std::size_t kShown = 10;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
        text += (i == 0 ? "" : ", ") + names[i];
    }
    // Strictly more than ten: ten names appear in full with no mark, while eleven show the first
    // ten and the ellipsis.
    if (names.size() > kShown) {
        text += ", \u2026";
    }
    return text;
}

bool FileExistsOnServer(const ConsoleSession& session, std::string_view fileName) {
    for (std::size_t i = 0; i < session.databases.Count(); ++i) {
        // The name is compared here, not the identifier the finders above use.
        if (AnsiSameText(session.databases[i].Name(), fileName)) {
            return true;
        }
    }
    return false;
}

bool IsBuiltInAdmin(const TCRVItem& item) noexcept {
    return SameText(item.ID(), AdminUserID);
}

std::string AuthTypeToStr(std::uint32_t authMode) {
    std::string list;
    // The bits are tested independently, so a mode with amPassword and amOidc set gives both texts
    // with ", " between them. With none of the four bits set the result is empty.
    if ((authMode & amPassword) != 0) {
        AppendListed(list, ConsoleText("authStandard"));
    }
    if ((authMode & amWindows) != 0) {
        AppendListed(list, ConsoleText("authAdDs"));
    }
    if ((authMode & amEntraId) != 0) {
        AppendListed(list, ConsoleText("authAzureAd"));
    }
    if ((authMode & amOidc) != 0) {
        AppendListed(list, ConsoleText("authOidc"));
    }
    return CutSeparator(std::move(list));
}

std::string GetRolesString(const TCRVItem& item) {
    if (const auto* user = dynamic_cast<const TCRVUserObject*>(&item)) {
        // Must come before the single roles: a super administrator gets this one text even if
        // other roles are held too.
        if (user->IsSuperAdmin()) {
            return ConsoleText("txtRoleSuperAdmin");
        }
        std::string list;
        const struct {
            bool held;
            std::string_view key;
        } roles[] = {{user->RoleServerAdmin(), "txtRoleServerAdmin"},
                     {user->RoleDBAdmin(), "txtRoleDBAdmin"},
                     {user->RoleUserAdmin(), "txtRoleUserAdmin"},
                     {user->RoleGroupAdmin(), "txtRoleGroupAdmin"},
                     {user->RoleADOperator(), "txtRoleADOperator"},
                     {user->RoleLogReader(), "txtRoleLogReader"}};
        for (const auto& role : roles) {
            if (role.held) {
                AppendListed(list, ConsoleText(role.key));
            }
        }
        return CutSeparator(std::move(list));
    }
    if (dynamic_cast<const TCRVGroupObject*>(&item) != nullptr) {
        const std::uint32_t mode = item.AuthMode();
        // The first bit that matches decides, so a mode with both amWindows and amEntraId counts
        // as amWindows. GroupTypeToStr tests in the same order; keep the two in step, or the short
        // and long kinds of one group could disagree.
        if ((mode & amWindows) != 0) {
            return ConsoleText("txtGroupAd");
        }
        if ((mode & amEntraId) != 0) {
            return ConsoleText("txtGroupAzure");
        }
        if ((mode & amOidc) != 0) {
            return ConsoleText("txtGroupOidc");
        }
        // No external bit is set, so the group is a standard one, also when the mode is 0.
        return ConsoleText("txtGroupStandard");
    }
    return {};
}

std::string GroupTypeToStr(std::uint32_t authMode) {
    if ((authMode & amWindows) != 0) {
        return ConsoleText("grpTypeAd");
    }
    if ((authMode & amEntraId) != 0) {
        return ConsoleText("grpTypeAzure");
    }
    if ((authMode & amOidc) != 0) {
        return ConsoleText("grpTypeOidc");
    }
    return ConsoleText("grpTypeStandard");
}

std::string SealStatusToStr(std::int32_t status) {
    switch (status) {
        case 1:
            return ConsoleText("txtSealed");
        case 2:
            return ConsoleText("txtSealWaiting");
        case 3:
            return ConsoleText("txtSealGranted");
        case 4:
            return ConsoleText("txtSealBroken");
        // Takes 0 and any code outside 1 to 4, so an unknown state reads as unsealed.
        default:
            return ConsoleText("txtUnsealed");
    }
}

std::string AccessModeToStr(bool readOnly) {
    return ConsoleText(readOnly ? "txtReadOnly" : "txtReadWrite");
}

}  // namespace cv
