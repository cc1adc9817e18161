#pragma once
// What a signed-in client asks about itself and reports: the databases it
// may open with its rights, the overview of databases, users and groups for
// its pickers, that it closed a database, and that its user printed or
// exported entries (which the audit log records). None needs a role.

#include <string>
#include <string_view>

namespace cv {

class HandlerKit;
class TCRVUserObject;
class TRequestDispatcher;
struct AuditFields;
struct HandlerEnv;

class ClientInfoHandlers {
  public:
    // Both must outlive the object.
    ClientInfoHandlers(HandlerEnv& env, HandlerKit& kit) : env_(env), kit_(kit) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // The caller holds the settings storage's lock, shared, for each call.

    // "name=rights" lines (CRLF) for the databases the user may open; a
    // later name equal to an earlier one in any letter case replaces it.
    std::string DatabaseRights(const TCRVUserObject& user) const;
    // {"files","users","groups","mirror_role"}, every value a string.
    std::string OverviewJson(const TCRVUserObject& user) const;
    // {"users"}.
    std::string UsersJson() const;
    // Forgets that the user has the database open; an unknown name is no
    // error.
    void CloseDatabase(TCRVUserObject& user, std::string_view database, AuditFields& audit);
    // Fills the audit fields of a print (exported false) or export notice;
    // the user must be allowed to open the database.
    void Notice(const TCRVUserObject& user, std::string_view database, std::string_view reason,
                bool exported, AuditFields& audit);

  private:
    HandlerEnv& env_;
    HandlerKit& kit_;
};

}  // namespace cv
