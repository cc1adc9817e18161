/*
 * Turns what a dialog or view holds into decisions, messages and display rows, and leaves sending
 * to DatabaseActions. The add form is checked by OkEnabled and CloseError, and Result then packs
 * it as the input of an add. The properties form works on a private copy: Load fills it from the
 * session, and Store snapshots it, applies the edits and writes it back to the model. The key form
 * is to be validated by its caller before StoreDatabaseKey, which does not repeat the checks. The
 * remaining functions compute the list's columns, rows, status line and enabled actions from the
 * session.
 */
#include "console/models/databases/database_forms.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "console/client/console_session.h"
#include "console/models/common/console_dates.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace cv {

namespace {

// Empty text counts as blank too, since the search then also finds nothing.
bool Blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    // A character other than white space was found above, so the backward search cannot fail and
    // the length is at least 1.
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Replaces the first occurrence of each placeholder and leaves a text without them unchanged. The
// %2 search also runs over the text inserted for %1, which is harmless here because the callers
// insert only numbers.
std::string Filled(std::string text, std::string_view first, std::string_view second = {}) {
    if (const auto at = text.find("%1"); at != std::string::npos) {
        text.replace(at, 2, first);
    }
    if (const auto at = text.find("%2"); at != std::string::npos) {
        text.replace(at, 2, second);
    }
    return text;
}

}  // namespace

// ---- The add dialog.

std::vector<std::string> DatabaseFilePatterns() {
    // Letters become a pair in brackets and digits stay as they are, so "crw8" gives
    // "*.[cC][rR][wW]8".
    std::vector<std::string> patterns;
    for (const std::string_view extension : {"crvx", "crvf", "crw8", "crw7", "crw6", "crw"}) {
        std::string pattern = "*.";
        for (const char c : extension) {
            // The casts matter: a negative char passed to isalpha or toupper is undefined
            // behaviour.
            if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
                pattern += '[';
                pattern += c;
                pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                pattern += ']';
            } else {
                pattern += c;
            }
        }
        patterns.push_back(std::move(pattern));
    }
    return patterns;
}

bool AddDatabaseForm::OkEnabled() const {
    if (page == pgCreateNew) {
        return !Blank(newName);
    }
    // With the error_code overload, a path that cannot be examined makes the test false instead of
    // throwing while the user is still typing.
    std::error_code error;
    return !password.empty() && !fileName.empty() &&
           std::filesystem::is_regular_file(std::filesystem::path(fileName), error);
}

std::optional<std::string> AddDatabaseForm::CloseError() const {
    if (page == pgCreateNew) {
        if (HasInvalidNameChars(newName)) {
            return BadNameCharsText();
        }
        return std::nullopt;
    }
    // Called only for its exception; the name it returns is dropped. The exception's text becomes
    // the message that keeps the dialog open.
    try {
        ServerFileName(fileName);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

AddDatabaseInput AddDatabaseForm::Result() const {
    AddDatabaseInput input;
    input.createNew = page == pgCreateNew;
    // Only a typed name is trimmed. A chosen path is passed on as it is, because blanks at its
    // ends may belong to the file's real name.
    input.fileName = input.createNew ? Trimmed(newName) : fileName;
    input.password = password;
    input.comments = comments;
    return input;
}

// ---- The properties dialog.

std::optional<double> ParseCommaDate(std::string_view text) {
    std::string number(text);
    std::replace(number.begin(), number.end(), ',', '.');
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

DatabasePropsForm::DatabasePropsForm(ConsoleSession& session, std::string_view id)
    : session_(session), id_(id) {}

bool DatabasePropsForm::Load() {
    const auto origin = FindDatabaseByID(session_, id_);
    if (origin == nullptr) {
        return false;
    }
    // From here on the id is held as the model spells it. When the object is gone, the id and the
    // copy both keep their earlier values.
    id_ = origin->ID();
    origin->AssignTo(item_);
    return true;
}

bool DatabasePropsForm::Present() const {
    return FindDatabaseByID(session_, id_) != nullptr;
}

std::vector<ConnectedUserRow> DatabasePropsForm::ConnectedUsers() const {
    std::vector<ConnectedUserRow> rows;
    // A line is "id=time". Without an equals sign, find returns npos and substr takes the whole
    // line as the id. Ids that match no user or group get no row.
    for (const std::string& line : item_.RWUsers()) {
        const auto equals = line.find('=');
        const std::string id = line.substr(0, equals);
        const auto object = FindUserOrGroupByID(session_, id);
        if (object == nullptr) {
            continue;
        }
        ConnectedUserRow row;
        row.id = object->ID();
        row.name = object->Name();
        row.type = GetRolesString(*object);
        row.department = object->Department();
        row.description = object->Description();
        if (auto* user = dynamic_cast<TCRVUserObject*>(object.get())) {
            const auto when = equals == std::string::npos
                                  ? std::nullopt
                                  : ParseCommaDate(std::string_view(line).substr(equals + 1));
            // A missing or unreadable time falls back to the current one. The time is written into
            // the user object that was looked up, not just into the row, so this const method
            // still changes that object.
            user->SetConnectedAt(when ? *when : Now());
            row.time = ConsoleDateTime(user->ConnectedAt());
        } else {
            row.group = true;
        }
        rows.push_back(std::move(row));
    }
    // Groups come before users, and each part is sorted by name. Entries whose names compare equal
    // keep the order of RWUsers.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.group != b.group) {
            return a.group;
        }
        return CompareText(a.name, b.name) < 0;
    });
    return rows;
}

std::vector<std::string> DatabasePropsForm::DisconnectTargets(
    std::span<const std::string> selected) const {
    std::vector<std::string> targets;
    for (const std::string& id : selected) {
        if (!SameText(id, AdminUserID)) {
            targets.push_back(id);
        }
    }
    return targets;
}

// The working copy has to take the type as well: Store later writes the whole copy into the model
// and would otherwise bring the old key type back.
void DatabasePropsForm::KeyTypeChanged(std::int32_t keyType) {
    item_.SetKeyType(keyType);
    if (const auto origin = FindDatabaseByID(session_, id_)) {
        origin->SetKeyType(keyType);
    }
    if (const auto it = session_.openDatabases.find(id_); it != session_.openDatabases.end()) {
        session_.openDatabases.erase(it);
    }
}

bool DatabasePropsForm::Store(bool logAccess, bool reasonDelete, std::string_view comments) {
    const auto origin = FindDatabaseByID(session_, id_);
    if (origin == nullptr) {
        return false;
    }
    // The snapshot must come before the setters, or Opened would already contain the edits and a
    // comparison with it would miss what the user changed.
    item_.AssignTo(opened_);
    item_.SetLogAccess(logAccess);
    item_.SetReasonDelete(reasonDelete);
    item_.SetDescription(comments.empty() ? std::string_view(" ") : comments);
    // Copies the whole working copy, not just the three edited fields, so Load must have succeeded
    // before; otherwise the model's object would be overwritten with an empty one.
    item_.AssignTo(*origin);
    return true;
}

// ---- The key dialog.

void DatabaseKeyForm::ChooseType(std::int32_t type) {
    chosenType_ = type;
    // StoreDatabaseKey passes newPassword on whatever the type, so text left from an earlier
    // choice of type 1 would be sent along with type 0.
    if (type == 0) {
        newPassword.clear();
        confirmPassword.clear();
    }
}

std::optional<DatabaseKeyForm::Check> DatabaseKeyForm::Validate() const {
    if (currentType_ == 1 && oldPassword.empty()) {
        return Check{ConsoleText("DbKeyOldEmpty"), Focus::OldPassword};
    }
    // The length rule applies only to a real change. With type 1 kept and "abc" entered as old,
    // new and confirming password, HasChange is false, so the short password passes here and
    // nothing is sent afterwards.
    if (chosenType_ == 1) {
        if (newPassword.empty()) {
            return Check{ConsoleText("DbKeyNewEmpty"), Focus::NewPassword};
        }
        if (newPassword != confirmPassword) {
            return Check{ConsoleText("DbKeyMismatch"), Focus::NewPassword};
        }
        // A key nobody else knows is only as strong as its password.
        if (HasChange() && newPassword.size() < kMinPasswordLength) {
            return Check{ConsoleText("DbKeyTooShort"), Focus::NewPassword};
        }
    }
    return std::nullopt;
}

bool DatabaseKeyForm::HasChange() const {
    // Going from 0 to 1 or from 1 to 0 is a change by itself. Staying at 1 is one only when the
    // passwords differ, and staying at 0 ignores the password fields.
    return chosenType_ != currentType_ || (chosenType_ == 1 && newPassword != oldPassword);
}

bool StoreDatabaseKey(DatabaseActions& actions, ConsoleSession& session, std::string_view id,
                      const DatabaseKeyForm& form) {
    if (!form.HasChange()) {
        return false;
    }
    if (!actions.ChangeDBPassword(id, form.oldPassword, form.newPassword, form.ChosenType())) {
        return false;
    }
    // Looked up only after the request, which may have reloaded the list. The model takes the type
    // once the server has accepted it; if the object is gone, the result is still true.
    if (const auto database = FindDatabaseByID(session, id)) {
        database->SetKeyType(form.ChosenType());
    }
    return true;
}

// ---- The databases view.

std::string DatabaseSizeText(std::int64_t bytes, char decimalPoint) {
    // Rounds once to whole hundredths of a KB and continues with integers. 1536 bytes give 150, so
    // "1" and fraction 50, shown as 1.5. 1075 bytes give 105, so fraction 5, whose leading zero is
    // written to make 1.05. 2048 bytes give 200 and no decimal point.
    const auto hundredths =
        static_cast<std::int64_t>(std::llround(static_cast<double>(bytes) * 100.0 / 1024.0));
    std::string text = std::to_string(hundredths / 100);
    const auto fraction = static_cast<int>(hundredths % 100);
    if (fraction != 0) {
        text += decimalPoint;
        text += static_cast<char>('0' + fraction / 10);
        if (fraction % 10 != 0) {
            text += static_cast<char>('0' + fraction % 10);
        }
    }
    return ConsoleTextWith("dbSizeKB", text);
}

std::vector<ListColumn> DatabaseColumns() {
    return {{ConsoleText("colName"), 220},
            {ConsoleText("DbColSize"), 90},
            {ConsoleText("DbColModified"), 150},
            {ConsoleText("DbColConnections"), 90},
            {ConsoleText("DbColEntries"), 80}};
}

std::vector<ListRow> DatabaseRows(const ConsoleSession& session, char decimalPoint) {
    std::vector<ListRow> rows;
    for (std::size_t i = 0; i < session.databases.Count(); ++i) {
        const TCRVFileObject& d = session.databases[i];
        // The cells must stay in the order of DatabaseColumns, as nothing else ties them together.
        // A modification time of 0 leaves its cell empty.
        rows.push_back({d.ID(),
                        {d.Name(), DatabaseSizeText(d.Size(), decimalPoint),
                         d.LastModified() > 0 ? ConsoleDateTime(d.LastModified()) : std::string(),
                         std::to_string(d.RWUsers().size()), std::to_string(d.EntriesCount())}});
    }
    return rows;
}

std::string DatabaseStatusText(std::size_t shown, std::size_t total, bool searching) {
    // A search reports its counts even when it finds nothing; the text for no databases appears
    // only without a search.
    if (searching) {
        return Filled(ConsoleText("DbFiltered"), std::to_string(shown), std::to_string(total));
    }
    if (shown > 0) {
        return Filled(ConsoleText("DbAll"), std::to_string(total));
    }
    return ConsoleText("DbNone");
}

DatabaseViewActions DatabaseActionsEnabled(const ConsoleSession& session, std::size_t selected) {
    DatabaseViewActions enabled;
    if (!session.loggedIn) {
        return enabled;
    }
    const bool admin = session.isAdmin;
    const bool dbAdmin = session.isAdmin || session.isDBAdmin;
    // A mirrorRole of 2 turns off adding, renaming and removing, while editing, permissions and
    // the report do not depend on it. A database administrator who is not a full one, with one row
    // selected, then keeps just edit and permissions.
    const bool writable = session.serverInfo.mirrorRole != 2;
    enabled.add = admin && writable;
    enabled.edit = dbAdmin && selected == 1;
    enabled.rename = dbAdmin && selected == 1 && writable;
    enabled.permissions = dbAdmin && selected == 1;
    enabled.remove = admin && selected >= 1 && writable;
    enabled.report = admin;
    return enabled;
}

}  // namespace cv
