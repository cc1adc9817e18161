#pragma once
// One request per object under the wait dialog, as the management actions
// send their batches: n of total shown before each object, a stop before the
// next one on Cancel (or when the console is closing), a refusal noted with
// the server's text and the rest still sent, a lost connection raised. No
// list is read meanwhile; what the batch changed is read once after it.

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/wait_dialog.h"
#include "platform/exceptions.h"

namespace cv {

struct BatchFailure {
    std::string name;
    std::string message;
};

struct BatchOutcome {
    std::size_t total = 0;
    std::size_t done = 0;
    std::vector<BatchFailure> failed;
    bool cancelled = false;
    // The connection was lost: nothing after it was sent.
    bool aborted = false;
    bool Complete() const noexcept { return !cancelled && !aborted && failed.empty(); }
};

// "3 of 5 done." and one line per failure with the server's text; empty
// for a batch that went through.
std::string BatchSummary(const BatchOutcome& outcome);

// While a batch sends one request per object, ConsoleClient::FollowChanges
// reads no list (it reads what the batch changed once, after it); the marker
// is cleared on every way out.
class BatchMarker {
  public:
    explicit BatchMarker(ConsoleSession& session);
    ~BatchMarker();
    BatchMarker(const BatchMarker&) = delete;
    BatchMarker& operator=(const BatchMarker&) = delete;

  private:
    ConsoleSession& session_;
};

// One request of an action: a refusal is shown through prompts.Warn with the
// server's text (false), a lost connection goes on up.
template <class Prompts, class Send>
bool SendOrWarn(Prompts& prompts, Send&& send) {
    try {
        send();
        return true;
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        prompts.Warn(e.what());
        return false;
    }
}

// progressKey: the text shown per object, its "%s" the object's name.
template <class Object, class Send>
BatchOutcome RunBatchLoop(ConsoleSession& session, WaitDialog& wait,
                          const std::vector<std::shared_ptr<Object>>& objects,
                          std::string_view progressKey, Send&& send) {
    BatchOutcome outcome;
    outcome.total = objects.size();
    const BatchMarker batch(session);
    const WaitScope shown(wait);
    const int total = static_cast<int>(objects.size());
    for (int i = 0; i < total; ++i) {
        const Object& object = *objects[static_cast<std::size_t>(i)];
        wait.Update(ConsoleTextWith(progressKey, object.Name()), i, total);
        if (wait.Cancelled() || session.terminating) {
            outcome.cancelled = true;
            break;
        }
        try {
            send(object);
            ++outcome.done;
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception& e) {
            outcome.failed.push_back({object.Name(), e.what()});
        }
    }
    if (!outcome.cancelled) {
        wait.Update({}, total, total);
    }
    return outcome;
}

}  // namespace cv
