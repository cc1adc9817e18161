#pragma once
// The notification properties dialog without widgets: the event and what it
// offers (the users and groups scope, the databases or entries scope, a
// numeric parameter), the recipients with the console's recent addresses,
// the scope lists, and how OK writes the dialog back into the alert. The
// dialog works on its own copy; the caller's alert changes only in Save.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/alerts.h"
#include "console/models/common/list_view_model.h"
#include "console/models/common/property_rows.h"

namespace cv {

struct ConsoleSession;
class TCrvAdObject;

class AlertPropsLogic {
  public:
    enum class Objects { AllDatabases, SelectedEntries, SelectedDatabases };

    // recent: the console's recent recipients, the start of the address
    // box's drop-down list.
    AlertPropsLogic(const ConsoleSession& session, const TCRVAlertObject& alert,
                    std::vector<std::string> recent);

    // ---- The event.
    int Event() const noexcept { return event_; }
    // Shows what the event offers; a selected-entries scope the event does
    // not offer falls back to all databases. The parameter row is rebuilt
    // from the alert's stored parameter, so an edited value is dropped.
    void SetEvent(int event);
    bool UsersShown() const noexcept;
    bool ObjectsShown() const noexcept;
    bool EntriesOffered() const noexcept;
    bool ParamsShown() const noexcept { return !params_.empty(); }
    bool NoSettingsShown() const noexcept { return !UsersShown() && !ObjectsShown(); }
    // The parameter row (none or one), edited in place.
    std::vector<TPropertyRow>& Params() noexcept { return params_; }

    std::string notes;

    // ---- Recipients.
    const std::vector<std::string>& Recipients() const noexcept { return working_.Recipients(); }
    // The address box's drop-down list.
    const std::vector<std::string>& RecentList() const noexcept { return recentList_; }
    // The text of the address box.
    std::string recipientText;
    int SelectedRecipient() const noexcept { return selectedRecipient_; }
    // Selecting a recipient puts it into the address box.
    void SelectRecipient(int index);
    bool CanAddRecipient() const;
    bool CanReplaceRecipient() const;
    bool CanDeleteRecipient() const noexcept;
    void AddRecipient();
    void ReplaceRecipient();
    void DeleteRecipient();
    // OK: an event and at least one recipient.
    bool CanConfirm() const noexcept;

    // ---- Users and groups.
    bool SelectedUsers() const noexcept { return selectedUsers_; }
    void SetSelectedUsers(bool selected) noexcept { selectedUsers_ = selected; }
    bool CanAddUsers() const noexcept { return UsersShown() && selectedUsers_; }
    void AddUsers(std::span<const std::shared_ptr<TCrvAdObject>> picked);
    void RemoveUsers(std::span<const std::string> ids);
    // Groups first, then users, in the console's order; ids the console
    // does not know stay in the alert unseen.
    std::vector<ListRow> UserRows() const;

    // ---- Databases and entries.
    Objects ObjectsChoice() const noexcept { return objects_; }
    // Selected entries cannot be chosen for an event that does not offer
    // them.
    void SetObjects(Objects choice);
    bool CanAddDatabases() const noexcept {
        return ObjectsShown() && objects_ == Objects::SelectedDatabases;
    }
    bool CanAddEntries() const noexcept {
        return ObjectsShown() && objects_ == Objects::SelectedEntries;
    }
    void AddDatabases(std::span<const std::string> ids);
    void RemoveDatabases(std::span<const std::string> ids);
    std::vector<ListRow> DatabaseRows() const;
    void AddEntries(const TCRVAlertEntries& picked);
    // Entries by their position in EntryRows.
    void RemoveEntries(std::span<const std::size_t> positions);
    std::vector<ListRow> EntryRows() const;

    // The working copy, for tests.
    const TCRVAlertObject& Working() const noexcept { return working_; }

    // OK: writes the dialog into the alert and puts new recipients at the
    // top of recent. A scope the event does not show is not kept: a
    // restriction the administrator cannot see would otherwise silently
    // keep the alert from firing.
    void Save(TCRVAlertObject& alert, std::vector<std::string>& recent) const;

  private:
    void RebuildParams();

    const ConsoleSession& session_;
    TCRVAlertObject working_;
    std::vector<std::string> recentList_;
    std::vector<TPropertyRow> params_;
    int event_ = 0;
    int selectedRecipient_ = -1;
    bool selectedUsers_ = false;
    Objects objects_ = Objects::AllDatabases;
};

}  // namespace cv
