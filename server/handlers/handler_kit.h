#pragma once
// The steps every session handler shares, run around the handler's action:
// Server Manager gate, role test, block sizes, mirror refusal, the storage
// lock, then the action; on success SetModified, the audit line; on failure
// result 9 with the message (SetErrorReply) and a severity-3 audit line. The
// values of each step come from the code's row of the request table.

#include <functional>
#include <memory>
#include <string>

#include "server/core/request_table.h"

namespace cv {

class TCRVUserObject;
class TCVContext;
class TRequestDispatcher;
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

// One request as its action sees it.
struct HandlerCall {
    TCVContext& context;
    TCSDataPacket& packet;
    const RequestRow& row;
    // The signed-in account that asks.
    std::shared_ptr<TCRVUserObject> user;
    AuditFields audit;
    // Server objects changed: the data are marked for saving.
    bool modified = false;
};

class HandlerKit {
  public:
    using Action = std::function<void(HandlerCall&)>;

    explicit HandlerKit(HandlerEnv& env) : env_(env) {}

    // Registers the action of a code that has a row; the kit runs the shared
    // steps around it.
    void Route(TRequestDispatcher& dispatcher, std::uint32_t code, Action action);

    // Runs the shared steps and the action for the packet's code. True when
    // the request succeeded; the packet then holds the reply.
    bool Run(TCVContext& context, TCSDataPacket& packet, const Action& action);

    // Raises access denied unless the connection came in on the Server
    // Manager port (or the port changed and the listeners are not yet
    // rebound) and its account may use the Server Manager.
    void CheckServerManagerAccess(const TCVContext& context) const;

  private:
    HandlerEnv& env_;
};

}  // namespace cv
