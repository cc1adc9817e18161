#pragma once
// The actions on alert definitions: new, properties and delete. Each sends
// its requests through AlertRequests and asks through AlertActionPrompts. The
// dialog edits a copy, so a refused change leaves the list as the server
// has it. After a stored alert the administrator is reminded when the
// server's mail settings look incomplete. Deleting shows the wait dialog,
// stops before the next alert on Cancel, goes on after a refusal and ends
// with what failed with the server's text; the list is read again after the
// action (ConsoleClient::FollowChanges).

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/client/alert_requests.h"
#include "console/models/common/batch_loop.h"
#include "console/models/common/edit_conflict.h"

namespace cv {

struct ConsoleSession;
struct ServerOptionValues;
class TCRVAlertObject;
class WaitDialog;

// A prompt that cannot ask declines: each question's body answers no (or
// cancel) and a notice's shows nothing, so a stand-in overrides only what
// its test meets.
class AlertActionPrompts : public EditConflictPrompt {
  public:
    virtual ~AlertActionPrompts() = default;
    // The properties dialog on the alert (a copy); true on OK.
    virtual bool EditAlert(TCRVAlertObject& /*alert*/, bool /*adding*/) { return false; }
    virtual bool ConfirmDelete() { return false; }
    virtual void Warn(std::string_view /*text*/) {}
    // Advice that needs no answer (the mail settings reminder).
    virtual void Inform(std::string_view /*text*/) {}
};

// Whether the server's mail settings look too incomplete to deliver an
// alert: after adding, no server or no sender; after a change, also no
// account.
bool SmtpReminderDue(const ServerOptionValues& options, bool adding);

std::shared_ptr<TCRVAlertObject> CopyOfAlert(const TCRVAlertObject& alert);

class AlertActions {
  public:
    AlertActions(ConsoleSession& session, AlertRequests& requests, WaitDialog& wait,
                 AlertActionPrompts& prompts)
        : session_(session), requests_(requests), wait_(wait), prompts_(prompts) {}

    // True when the server stored the alert. A refusal is shown through
    // Warn; a lost connection (EAbort) reaches the caller.
    bool Add();
    bool Edit(std::string_view id);
    // Alerts named by id in the order of the view; ids the list no longer
    // holds are skipped.
    // What was done and what failed goes to Warn.
    BatchOutcome Delete(std::span<const std::string> ids);

  private:
    void RemindOfMailSettings(bool adding);

    ConsoleSession& session_;
    AlertRequests& requests_;
    WaitDialog& wait_;
    AlertActionPrompts& prompts_;
};

}  // namespace cv
