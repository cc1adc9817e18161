#pragma once
// Prompts of every management flow that say yes to every question and change
// nothing in the dialogs but a new account's or alert's name, so that a flow
// goes all the way to its requests; a notice shows nothing and the database
// password prompt is cancelled, as the prompts' own bodies do. Header-only: the console's libraries
// stay out of the shared support library.

#include <memory>
#include <span>

#include "common/model/alerts.h"
#include "common/model/groups.h"
#include "common/model/users.h"
#include "console/models/alerts/alert_actions.h"
#include "console/models/databases/database_actions.h"
#include "console/models/groups/group_actions.h"
#include "console/models/permissions/permissions_view_model.h"
#include "console/models/users/user_actions.h"

namespace cv::test {

class YesPrompts final : public UserActionPrompts,
                         public GroupActionPrompts,
                         public AlertActionPrompts,
                         public DatabasePrompts,
                         public PermissionViewPrompts {
  public:
    bool EditNewUser(const std::shared_ptr<TCRVUserObject>& user) override {
        user->SetName("new");
        return true;
    }
    bool EditUsers(std::span<const std::shared_ptr<TCRVUserObject>>) override { return true; }
    bool ConfirmResetTwoFactor() override { return true; }
    bool EditGroup(TCRVGroupObject&, bool, bool&) override { return true; }
    bool EditAlert(TCRVAlertObject& alert, bool) override {
        alert.SetName("alert");
        return true;
    }
    bool ConfirmDelete() override { return true; }
    bool ConfirmDelete(std::span<const std::string>) override { return true; }
    bool ConfirmDelete(const GroupDeletion&) override { return true; }
    bool EditPermission(const TCRVFileObject&, TCRVAccessRights&, bool, const EntryTree&) override {
        return true;
    }
    bool ConfirmDeletePermissions(std::span<const std::string>) override { return true; }
    // An edit that meets a change made meanwhile, or its object deleted
    // meanwhile, is sent anyway, so that the whole road shows.
    ConflictAnswer AnswerConflict(const EditConflict&) override {
        return ConflictAnswer::Overwrite;
    }
};

}  // namespace cv::test
