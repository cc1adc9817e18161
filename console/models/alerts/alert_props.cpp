/*
 * Holds the state of the alert properties dialog and turns it back into an alert. The constructor
 * copies the alert into a working object; the recipient and scope lists are edited directly in
 * that copy, while the event, notes, scope choices and parameter row are kept beside it until Save
 * merges them. The event governs the rest: it decides which scopes count and whether there is a
 * parameter row, so it has to be set before the object scope is checked against it. Lists of a
 * scope not in use stay in the working copy, and Save drops them only from the alert it writes.
 */
#include "console/models/alerts/alert_props.h"

#include <algorithm>

#include "common/passfile/utils.h"
#include "console/client/console_session.h"
#include "console/models/alerts/alerts_view_model.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "platform/numformat.h"
#include "platform/text.h"

namespace cv {
namespace {

constexpr int kAlertUserImage = 61;
constexpr int kAlertGroupImage = 103;
constexpr int kAlertDatabaseImage = 23;
constexpr int kAlertFolderImage = 25;
constexpr int kAlertEntryImage = 100;
// The parameter's value when the alert stores none.
constexpr std::int64_t kAlertDefaultParam = 10;

bool AlertListHolds(const std::vector<std::string>& list, std::string_view text) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& each) { return SameText(each, text); });
}

void AlertListErase(std::vector<std::string>& list, std::string_view text) {
    std::erase_if(list, [&](const std::string& each) { return SameText(each, text); });
}

// A text the list already holds stays where it is; it is not moved to the top.
void AlertListAddToTop(std::vector<std::string>& list, const std::string& text) {
    if (!AlertListHolds(list, text)) {
        list.insert(list.begin(), text);
    }
}

}  // namespace

AlertPropsLogic::AlertPropsLogic(const ConsoleSession& session, const TCRVAlertObject& alert,
                                 std::vector<std::string> recent)
    : session_(session), recentList_(std::move(recent)) {
    alert.AssignTo(working_);
    notes = working_.Description();
    if (!working_.Recipients().empty()) {
        SelectRecipient(0);
    }
    // A stored type outside the known range is moved to its nearest end, for example -1 to 0, so
    // the event is a usable one from here on.
    SetEvent(std::clamp(working_.AlertType(), 0, kAlertEventCount - 1));
    // If the alert carries both flags, the entries scope wins.
    objects_ = working_.UseSelEntries() ? Objects::SelectedEntries
               : working_.UseSelFiles() ? Objects::SelectedDatabases
                                        : Objects::AllDatabases;
    // Has to follow SetEvent, because whether entries are offered depends on the event. A stored
    // entries scope that the event lacks becomes all databases here.
    SetObjects(objects_);
    selectedUsers_ = working_.UseSelUsers();
}

void AlertPropsLogic::SetEvent(int event) {
    if (event < 0 || event >= kAlertEventCount) {
        return;
    }
    event_ = event;
    // The fallback is not undone: going back to an event with entries leaves the choice on all
    // databases, though the chosen entries are still in the working copy.
    if (objects_ == Objects::SelectedEntries && !EntriesOffered()) {
        objects_ = Objects::AllDatabases;
    }
    RebuildParams();
}

bool AlertPropsLogic::UsersShown() const noexcept {
    return AlertEvent(event_).users;
}

bool AlertPropsLogic::ObjectsShown() const noexcept {
    return AlertEvent(event_).objects;
}

bool AlertPropsLogic::EntriesOffered() const noexcept {
    return AlertEvent(event_).entries;
}

void AlertPropsLogic::RebuildParams() {
    params_.clear();
    const AlertEventInfo info = AlertEvent(event_);
    // No key means the event has no parameter. The row list stays empty, and Save then leaves the
    // stored parameter as it is.
    if (info.paramKey.empty()) {
        return;
    }
    TPropertyRow row;
    row.Caption = ConsoleText(info.paramKey);
    row.Kind = PropertyKind::Integer;
    row.MinValue = info.paramMin;
    row.MaxValue = info.paramMax;
    row.DefaultValue = kAlertDefaultParam;
    std::int64_t value = kAlertDefaultParam;
    // Set again on failure, so the row does not depend on what a failed conversion leaves in the
    // variable.
    if (!TryStrToInt64(working_.Params(), value)) {
        value = kAlertDefaultParam;
    }
    row.Value = value;
    params_.push_back(std::move(row));
}

void AlertPropsLogic::SelectRecipient(int index) {
    // An index outside the list, such as -1, clears the selection but leaves the text in the
    // address box.
    if (index < 0 || static_cast<std::size_t>(index) >= Recipients().size()) {
        selectedRecipient_ = -1;
        return;
    }
    selectedRecipient_ = index;
    recipientText = Recipients()[static_cast<std::size_t>(index)];
}

bool AlertPropsLogic::CanAddRecipient() const {
    const std::string_view text = TrimText(recipientText);
    return !text.empty() && IsValidEmail(text) && !AlertListHolds(Recipients(), text);
}

bool AlertPropsLogic::CanReplaceRecipient() const {
    // The adding rule applies here too, so the selected address itself counts as already listed,
    // and replacing is possible only once the box holds a valid address that is not in the list.
    return CanAddRecipient() && selectedRecipient_ >= 0;
}

bool AlertPropsLogic::CanDeleteRecipient() const noexcept {
    return selectedRecipient_ >= 0;
}

void AlertPropsLogic::AddRecipient() {
    if (!CanAddRecipient()) {
        return;
    }
    const std::string text(TrimText(recipientText));
    working_.Recipients().push_back(text);
    selectedRecipient_ = static_cast<int>(Recipients().size()) - 1;
    // This is the dialog's own list for the drop-down. The caller's recent list is changed in
    // Save, so a cancelled dialog leaves it alone.
    AlertListAddToTop(recentList_, text);
}

void AlertPropsLogic::ReplaceRecipient() {
    if (!CanReplaceRecipient()) {
        return;
    }
    const std::string text(TrimText(recipientText));
    working_.Recipients()[static_cast<std::size_t>(selectedRecipient_)] = text;
    AlertListAddToTop(recentList_, text);
}

void AlertPropsLogic::DeleteRecipient() {
    if (!CanDeleteRecipient()) {
        return;
    }
    auto& list = working_.Recipients();
    list.erase(list.begin() + selectedRecipient_);
    // The selection keeps its position and so falls on the next recipient. After deleting the last
    // of three, min(2, 1) selects 1; after deleting the only one, min(0, -1) gives -1, no
    // selection. The address box keeps its text.
    selectedRecipient_ = std::min(selectedRecipient_, static_cast<int>(list.size()) - 1);
}

bool AlertPropsLogic::CanConfirm() const noexcept {
    return event_ >= 0 && event_ < kAlertEventCount && !Recipients().empty();
}

void AlertPropsLogic::AddUsers(std::span<const std::shared_ptr<TCrvAdObject>> picked) {
    for (const auto& object : picked) {
        // Tested against the growing list, so an object picked twice is added once.
        if (object != nullptr && !AlertListHolds(working_.SelectedUsers(), object->ID())) {
            working_.SelectedUsers().push_back(object->ID());
        }
    }
}

void AlertPropsLogic::RemoveUsers(std::span<const std::string> ids) {
    for (const std::string& id : ids) {
        AlertListErase(working_.SelectedUsers(), id);
    }
}

std::vector<ListRow> AlertPropsLogic::UserRows() const {
    std::vector<ListRow> rows;
    const auto& chosen = working_.SelectedUsers();
    for (const TCRVGroupObject& group : session_.groups) {
        if (AlertListHolds(chosen, group.ID())) {
            rows.push_back(
                {group.ID(), {group.Name(), GetRolesString(group), group.Description()}});
            rows.back().image = kAlertGroupImage;
        }
    }
    for (const TCRVUserObject& user : session_.users) {
        if (AlertListHolds(chosen, user.ID())) {
            rows.push_back({user.ID(), {user.Name(), GetRolesString(user), user.FullName()}});
            rows.back().image = kAlertUserImage;
        }
    }
    return rows;
}

void AlertPropsLogic::SetObjects(Objects choice) {
    objects_ =
        choice == Objects::SelectedEntries && !EntriesOffered() ? Objects::AllDatabases : choice;
}

void AlertPropsLogic::AddDatabases(std::span<const std::string> ids) {
    for (const std::string& id : ids) {
        if (!AlertListHolds(working_.SelectedFiles(), id)) {
            working_.SelectedFiles().push_back(id);
        }
    }
}

void AlertPropsLogic::RemoveDatabases(std::span<const std::string> ids) {
    for (const std::string& id : ids) {
        AlertListErase(working_.SelectedFiles(), id);
    }
}

std::vector<ListRow> AlertPropsLogic::DatabaseRows() const {
    std::vector<ListRow> rows;
    for (const std::string& id : working_.SelectedFiles()) {
        // An id without a database in the console gets no row but stays in the working copy, so
        // row positions here need not match the list. Removal therefore goes by id.
        if (const auto database = FindDatabaseByID(session_, id)) {
            rows.push_back({database->ID(), {database->Name()}});
            rows.back().image = kAlertDatabaseImage;
        }
    }
    return rows;
}

void AlertPropsLogic::AddEntries(const TCRVAlertEntries& picked) {
    for (const TCRVAlertEntry& entry : picked) {
        if (working_.SelectedEntries().FindEntry(entry.ID()) < 0) {
            working_.SelectedEntries().Add().Assign(entry);
        }
    }
}

void AlertPropsLogic::RemoveEntries(std::span<const std::size_t> positions) {
    // Positions are turned into ids before anything is deleted, because each deletion moves the
    // later entries up. With A, B, C and positions 1 and 2, deleting B first would put C at 1 and
    // leave position 2 past the end.
    std::vector<std::string> ids;
    for (const std::size_t position : positions) {
        if (position < working_.SelectedEntries().Count()) {
            ids.push_back(working_.SelectedEntries()[position].ID());
        }
    }
    for (const std::string& id : ids) {
        const std::int32_t at = working_.SelectedEntries().FindEntry(id);
        if (at >= 0) {
            working_.SelectedEntries().Delete(static_cast<std::size_t>(at));
        }
    }
}

std::vector<ListRow> AlertPropsLogic::EntryRows() const {
    std::vector<ListRow> rows;
    for (const TCRVAlertEntry& entry : working_.SelectedEntries()) {
        const auto database = FindDatabaseByID(session_, entry.DB());
        // Each entry gets a row, even when its database is unknown. RemoveEntries takes row
        // positions as list positions, so leaving a row out would make it remove the wrong entry.
        rows.push_back({entry.ID(),
                        {entry.Name(), database != nullptr ? database->Name()
                                                           : ConsoleText("alUnknownDatabase")}});
        rows.back().image = entry.IsGroup() ? kAlertFolderImage : kAlertEntryImage;
    }
    return rows;
}

void AlertPropsLogic::Save(TCRVAlertObject& alert, std::vector<std::string>& recent) const {
    TCRVAlertObject result;
    working_.AssignTo(result);
    result.SetAlertType(event_);
    result.SetDescription(notes);
    const auto& recipients = working_.Recipients();
    // Runs backwards because each new address goes to the top: for recipients a, b and an empty
    // list, b goes in first and then a above it, which gives a, b.
    for (auto it = recipients.rbegin(); it != recipients.rend(); ++it) {
        AlertListAddToTop(recent, *it);
    }
    // A scope counts only if the event shows it, so a choice left over from an earlier event sets
    // no flag.
    const bool objects = ObjectsShown();
    result.SetUseSelFiles(objects && objects_ == Objects::SelectedDatabases);
    result.SetUseSelEntries(objects && objects_ == Objects::SelectedEntries);
    result.SetUseSelUsers(UsersShown() && selectedUsers_);
    if (!params_.empty()) {
        // A row value of another type than an integer is saved as the default parameter.
        const auto* value = std::get_if<std::int64_t>(&params_.front().Value);
        result.SetParams(std::to_string(value != nullptr ? *value : kAlertDefaultParam));
    }
    result.AssignTo(alert);
    // The flags just written decide which lists survive. Clearing happens in the caller's alert,
    // so the dialog's own lists remain whole after Save.
    if (!alert.UseSelFiles()) {
        alert.SelectedFiles().clear();
    }
    if (!alert.UseSelEntries()) {
        alert.SelectedEntries().Clear();
    }
    if (!alert.UseSelUsers()) {
        alert.SelectedUsers().clear();
    }
}

}  // namespace cv
