/*
 * Adds, edits and deletes alerts by sending requests to the server, with the questions and notices
 * left to the prompts object. Adding and editing take the same course: check what the session
 * permits, let the dialog change a local object, send that object as a document, and look at the
 * mail settings once the request went through. Editing also refreshes the alerts between dialog
 * and request, so that a change made meanwhile is noticed. Deleting gathers its objects first and
 * hands them to the batch loop.
 */
#include "console/models/alerts/alert_actions.h"
#include "common/model/request_documents.h"

#include <pugixml.hpp>

#include "common/model/alerts.h"
#include "common/model/server_options_document.h"
#include "common/passfile/utils.h"
#include "console/client/alert_requests.h"
#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/client/reply_loaders.h"
#include "console/models/alerts/alerts_view_model.h"
#include "console/models/common/batch_loop.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/wait_dialog.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {

bool SmtpReminderDue(const ServerOptionValues& options, bool adding) {
    return options.SMTPServer.empty() || options.SenderEMail.empty() ||
           (!adding && options.SMTPAccount.empty());
}

std::shared_ptr<TCRVAlertObject> CopyOfAlert(const TCRVAlertObject& alert) {
    auto copy = std::make_shared<TCRVAlertObject>();
    alert.AssignTo(*copy);
    return copy;
}

void AlertActions::RemindOfMailSettings(bool adding) {
    if (SmtpReminderDue(session_.options, adding)) {
        prompts_.Inform(ConsoleText("alSmtpReminder"));
    }
}

bool AlertActions::Add() {
    if (!AlertActionsEnabled(session_, 0).add) {
        return false;
    }
    TCRVAlertObject alert;
    if (!prompts_.EditAlert(alert, true)) {
        return false;
    }
    // The server numbers the alert; the list read after the action brings
    // its copy.
    if (!SendOrWarn(prompts_,
                    [&] { requests_.AddAlert(alert.Name(), AlertRequestDocument(alert)); })) {
        return false;
    }
    // Reached only when the request went through, so a refused alert brings its warning and no
    // reminder.
    RemindOfMailSettings(true);
    return true;
}

bool AlertActions::Edit(std::string_view id) {
    const auto source = session_.alerts.FindByID(id);
    if (source == nullptr || !AlertActionsEnabled(session_, 1).edit) {
        return false;
    }
    // The dialog changes the first copy; the second stays as it was opened. Comparing the
    // refreshed alert with the edited copy instead would report the administrator's own changes as
    // a conflict.
    const auto alert = CopyOfAlert(*source);
    const auto opened = CopyOfAlert(*source);
    if (!prompts_.EditAlert(*alert, false)) {
        return false;
    }
    // Another administrator may have changed the notification meanwhile.
    requests_.Refresh(nsAlerts);
    // Looked up anew because source may belong to the list from before the refresh. Null means the
    // alert is gone, which is put to the administrator as a conflict too.
    const auto now = session_.alerts.FindByID(alert->ID());
    if (!MaySave(prompts_, opened->Name(),
                 now != nullptr ? AlertChanges(*opened, *now) : GoneFromServer())) {
        return false;
    }
    if (!SendOrWarn(prompts_,
                    [&] { requests_.ModifyAlert(alert->ID(), AlertRequestDocument(*alert)); })) {
        return false;
    }
    RemindOfMailSettings(false);
    return true;
}

BatchOutcome AlertActions::Delete(std::span<const std::string> ids) {
    // Held by id and shared: a reload while the loop waits for a reply
    // replaces the collection, not these objects.
    std::vector<std::shared_ptr<TCRVAlertObject>> alerts;
    for (const std::string& id : ids) {
        if (auto alert = session_.alerts.FindByID(id)) {
            alerts.push_back(std::move(alert));
        }
    }
    // When no id was found the count is 0, remove is false, and the empty outcome is returned
    // without a question.
    if (!AlertActionsEnabled(session_, alerts.size()).remove || !prompts_.ConfirmDelete()) {
        return {};
    }
    const BatchOutcome outcome =
        RunBatchLoop(session_, wait_, alerts, "alDeleting",
                     [this](const TCRVAlertObject& alert) { requests_.DeleteAlert(alert.ID()); });
    if (const std::string summary = BatchSummary(outcome); !summary.empty()) {
        prompts_.Warn(summary);
    }
    return outcome;
}

}  // namespace cv
