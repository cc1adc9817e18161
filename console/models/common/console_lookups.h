#pragma once
// Finding the console's copies of the server's objects by identifier, and
// the texts the views and dialogs show for their codes. Nothing here talks
// to the server or changes the model.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace cv {

struct ConsoleSession;
class TCRVItem;
class TCrvAdObject;
class TCRVUserObject;
class TCRVGroupObject;
class TCRVFileObject;

// Identifiers compare without regard to ASCII case; the first match wins.
std::shared_ptr<TCRVUserObject> FindUserByID(const ConsoleSession& session, std::string_view id);
std::shared_ptr<TCRVGroupObject> FindGroupByID(const ConsoleSession& session, std::string_view id);
std::shared_ptr<TCRVFileObject> FindDatabaseByID(const ConsoleSession& session,
                                                 std::string_view id);
// A user wins over a group of the same identifier.
std::shared_ptr<TCrvAdObject> FindUserOrGroupByID(const ConsoleSession& session,
                                                  std::string_view id);
// The name of that user or group, or "<Undefined>".
std::string UserOrGroupName(const ConsoleSession& session, std::string_view id);
// The names a question about several objects lists: the first ten, joined
// by ", ", and "..." for the rest.
std::string NamesInQuestion(std::span<const std::string> names);
// A database of that file name, letters in any case (the server's names
// differ in more than case).
bool FileExistsOnServer(const ConsoleSession& session, std::string_view fileName);

// The built-in administrator is the account of the fixed identifier
// AdminUserID; the console never deletes, disconnects or duplicates it.
bool IsBuiltInAdmin(const TCRVItem& item) noexcept;

// The kinds of sign-in AuthMode allows: "Standard", "AD DS", "Azure AD",
// "OIDC" in that order, joined by ", "; single sign-on has no name.
std::string AuthTypeToStr(std::uint32_t authMode);
// A user's roles in their fixed order ("Super Administrator" alone for the
// built-in administrator), a group's short kind, else empty.
std::string GetRolesString(const TCRVItem& item);
// A group's long kind by its AuthMode.
std::string GroupTypeToStr(std::uint32_t authMode);
// A permission's seal state.
std::string SealStatusToStr(std::int32_t status);
std::string AccessModeToStr(bool readOnly);

}  // namespace cv
