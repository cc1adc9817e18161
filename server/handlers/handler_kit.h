#pragma once
// The steps every session handler shares, run around the handler's action:
// Server Manager gate, role test, block sizes, mirror refusal, the refusal
// of changes while the data cannot be saved, the storage lock, then the
// action; on success, for a row that changes the settings, the record of
// what the action changed synced in the settings journal before the answer
// (refused, and taken back, when it cannot be), the audit line; on failure
// what the action changed taken back, result 9 with the message
// (SetErrorReply) and a severity-3 audit line. The values of each step come
// from the code's row of the request table.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/wire/request_codes.h"
#include "platform/exceptions.h"
#include "server/store/commit/request_commit.h"

namespace cv {

class TCRVServerSettingsStorage;
class TCRVUserObject;
class TCVContext;
class TRequestDispatcher;
struct AuditEvent;
struct HandlerEnv;
struct TCSDataPacket;

// The fields of the audit line that the action knows.
struct AuditFields {
    std::string database;
    std::string objectId;
    std::string objectName;
    std::string newObject;
    std::string reason;
    std::string category;
    std::string tags;
};

// The audit line of a request a kit answered: who asked, from where and
// what the kit names (facility, severity, event), with the fields the action
// set. The line views the fields' strings, so it is written before they go.
AuditEvent WithAuditFields(const AuditEvent& line, const AuditFields& fields);

// A refusal answered with result rcFailed (1) instead of rcError: the client
// treats it as an answer it can act on (a wrong password), not a fault.
class ERequestFailed : public Exception {
  public:
    using Exception::Exception;
};

// One request as its action sees it. The action raises to fail the
// request: its message becomes the reply and the reason of the audit line,
// which carries the fields the action had set by then.
struct HandlerCall {
    TCVContext& context;
    TCSDataPacket& packet;
    const RequestRow& row;
    // The signed-in account that asks; never null.
    std::shared_ptr<TCRVUserObject> user;
    AuditFields audit;
    // The event of the success line when it is not the row's (0: the row's).
    std::uint16_t successEvent = 0;
    // What the action changed in both stores: the settings objects, named
    // before each change, and the databases. The kit commits it once the
    // storage lock is free and answers after that; for a row that changes
    // the settings the record goes to the settings journal, and the change
    // is taken back when the record is refused or the action fails. A row
    // that changes the settings and whose action named nothing is refused,
    // as is a row without that mark whose action named an object.
    RequestCommit commit;
    // The action found nothing to change (a refresh its directory matched):
    // a row that changes the settings is then answered without a record.
    bool unchanged = false;
};

// The action runs under the storage lock its row names (HandlerCall::row);
// that lock is not re-entrant, so the action tells the calls that would take
// it again (EnumAlerts: storageLocked) and never saves the data files
// itself: it names what it changes in commit, and the kit makes that
// durable once the lock is released. A step that must not come before its
// change is durable (a database folder put in place) commits the record so
// far under the lock (TServerData::CommitChangesLocked).
class HandlerKit {
  public:
    using Action = std::function<void(HandlerCall&)>;

    // The environment must outlive the kit, and the kit the dispatcher it
    // routes for.
    explicit HandlerKit(HandlerEnv& env) : env_(env) {}

    // Registers the action of a session code whose row names the group
    // (RequestRow::answeredBy); the kit runs the shared steps around it.
    // Raises for a code without a row, one answered before sign-in or one
    // whose row names another group.
    template <class Group>
    void Route(const Group& /*group*/, TRequestDispatcher& dispatcher, std::uint32_t code,
               Action action) {
        RouteAs(&kAnsweredBy<Group>, dispatcher, code, std::move(action));
    }
    // The same for a test's stand-in action, by no group.
    void RouteStandIn(TRequestDispatcher& dispatcher, std::uint32_t code, Action action) {
        RouteAs(nullptr, dispatcher, code, std::move(action));
    }

    // Runs the shared steps and the action for the packet's code (the
    // offline bit removed). True when the request succeeded; the packet then
    // holds the reply. A failure is answered in the packet (result 9 and the
    // message) and returns false; only EAbort escapes.
    bool Run(TCVContext& context, TCSDataPacket& packet, const Action& action);

  private:
    void RouteAs(const void* group, TRequestDispatcher& dispatcher, std::uint32_t code,
                 Action action);
    // What the action named taken back from memory, unless that happened
    // already (settled).
    void TakeBack(const HandlerCall& call, TCRVServerSettingsStorage& storage,
                  bool settled) noexcept;
    void Audit(const HandlerCall& call, int facility, int severity,
               std::uint16_t eventId) const noexcept;

    HandlerEnv& env_;
};

}  // namespace cv
