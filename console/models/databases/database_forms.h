#pragma once
// The rules of the databases view and its dialogs, without widgets: the add
// dialog's pages and OK state, the properties dialog's working copy (held by
// id, so a reload of the list cannot leave it pointing at a freed object),
// the key dialog's checks and what it sends, and the view's rows, texts and
// enabling.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/file_objects.h"
#include "console/models/common/list_view_model.h"
#include "console/models/databases/database_actions.h"
#include "platform/secure.h"

namespace cv {

struct ConsoleSession;

// ---- The add dialog.

// The file dialog's patterns: every extension in any letter case
// ("*.[cC][rR][vV][xX]"), since Linux file names keep their case.
std::vector<std::string> DatabaseFilePatterns();

class AddDatabaseForm {
  public:
    enum Page : int { pgExisting = 0, pgCreateNew = 1 };

    Page page = pgCreateNew;
    std::string fileName;
    SecureString password;
    std::string newName;
    std::string comments;

    // Recomputed on every change, a page change included: page 0 needs a
    // password and an existing file, page 1 a name that is not blank.
    bool OkEnabled() const;
    // The message that keeps the dialog open on OK; none to close.
    std::optional<std::string> CloseError() const;
    AddDatabaseInput Result() const;
};

// ---- The properties dialog.

struct ConnectedUserRow {
    std::string id;
    std::string name;
    std::string type;
    std::string department;
    std::string description;
    // Empty for a group.
    std::string time;
    bool group = false;
};

// A connection time as RWUsers holds it: a day number with a comma as its
// decimal separator; nullopt when the text is no such number.
std::optional<double> ParseCommaDate(std::string_view text);

class DatabasePropsForm {
  public:
    DatabasePropsForm(ConsoleSession& session, std::string_view id);

    // Copies the model's object of the id into the working copy; false (and
    // the copy unchanged) when it is gone.
    bool Load();
    const TCRVFileObject& Item() const noexcept { return item_; }
    const std::string& Id() const noexcept { return id_; }
    // The model's object is still there.
    bool Present() const;

    std::vector<ConnectedUserRow> ConnectedUsers() const;
    // The ids of the selection that may be disconnected (never the built-in
    // administrator).
    std::vector<std::string> DisconnectTargets(std::span<const std::string> selected) const;

    // The key type changed on the server: the model's object and the copy
    // take it, and the cached key goes.
    void KeyTypeChanged(std::int32_t keyType);

    // Writes the copy's flags and comments into the model's object (an empty
    // comment becomes one blank, so that it is sent at all). False when the
    // object is gone: nothing is written and nothing may be sent.
    bool Store(bool logAccess, bool reasonDelete, std::string_view comments);
    // The copy as it was before Store: what the dialog started from.
    const TCRVFileObject& Opened() const noexcept { return opened_; }

  private:
    ConsoleSession& session_;
    std::string id_;
    TCRVFileObject item_;
    TCRVFileObject opened_;
};

// ---- The key dialog.

class DatabaseKeyForm {
  public:
    enum class Focus { None, OldPassword, NewPassword };
    struct Check {
        std::string message;
        Focus focus = Focus::None;
    };
    // The shortest own password a database takes.
    static constexpr std::size_t kMinPasswordLength = 8;

    explicit DatabaseKeyForm(std::int32_t currentType) noexcept
        : currentType_(currentType), chosenType_(currentType) {}

    bool OldEnabled() const noexcept { return currentType_ == 1; }
    bool NewEnabled() const noexcept { return chosenType_ == 1; }
    std::int32_t ChosenType() const noexcept { return chosenType_; }
    // Choosing type 0 empties the new and the confirming password.
    void ChooseType(std::int32_t type);
    // The first failing check, in the dialog's order.
    std::optional<Check> Validate() const;
    // Whether OK has anything to send.
    bool HasChange() const;

    SecureString oldPassword;
    SecureString newPassword;
    SecureString confirmPassword;

  private:
    std::int32_t currentType_;
    std::int32_t chosenType_;
};

// Runs the key change through the actions: false when nothing was to be sent
// or the server refused; on true the object of the id holds the new type.
bool StoreDatabaseKey(DatabaseActions& actions, ConsoleSession& session, std::string_view id,
                      const DatabaseKeyForm& form);

// ---- The databases view.

// "1.5 KB": the size in KB with at most two decimals, trailing zeros dropped.
std::string DatabaseSizeText(std::int64_t bytes, char decimalPoint = '.');
std::vector<ListColumn> DatabaseColumns();
// One row per database, in the model's order.
std::vector<ListRow> DatabaseRows(const ConsoleSession& session, char decimalPoint = '.');
// The status line for shown and total rows, a search being active or not.
std::string DatabaseStatusText(std::size_t shown, std::size_t total, bool searching);

struct DatabaseViewActions {
    bool add = false;
    bool edit = false;
    bool rename = false;
    bool permissions = false;
    bool remove = false;
    bool report = false;
    bool operator==(const DatabaseViewActions&) const = default;
};
DatabaseViewActions DatabaseActionsEnabled(const ConsoleSession& session, std::size_t selected);

}  // namespace cv
