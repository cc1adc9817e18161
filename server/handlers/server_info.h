#pragma once
// The requests that read the server's state and lists for the console: the
// status view, the combined view of everything the requester may see, the
// lists of users, groups, alerts and policies, the current audit log file and
// the mirror settings. They change nothing.
//
// Each operation is a call that knows nothing of the connection; the routes
// only move its result into the reply. The views come from the store's
// writers alone, so what the console sees is filtered and stripped of secrets
// in one place.

#include <string>
#include <vector>

#include "server/store/status_views.h"

namespace cv {

class HandlerKit;
class TCRVUserObject;
class TRequestDispatcher;
struct HandlerEnv;
struct TServerSettings;

// The mirror settings as sent to the console: one object whose members are
// all strings, in a fixed order.
std::string MirrorSettingsJson(const TServerSettings& settings);

class ServerInfoHandlers {
  public:
    // Both must outlive the object.
    ServerInfoHandlers(HandlerEnv& env, HandlerKit& kit) : env_(env), kit_(kit) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // The view operations return the "ROZazavaInfo" document's text. The
    // caller holds the settings storage's lock, shared, for the call.

    // The server-information section.
    std::string ServerStatus() const;
    // Every section the requester's roles allow, in a fixed order.
    std::string AllInfo(const TCRVUserObject& requester) const;
    // The users, then the groups, that the requester may see.
    std::string Users(const TCRVUserObject& requester) const;
    std::string Groups(const TCRVUserObject& requester) const;
    std::string Alerts() const;
    std::string Policies() const;

    // The full path of the audit log file open now.
    std::string LogFileName() const;

    struct MirrorSettingsReply {
        // The mirroring state as text.
        std::string status;
        // MirrorSettingsJson.
        std::string settings;
    };
    MirrorSettingsReply MirrorSettings() const;

    // What the information view reports besides the settings.
    ServerStatusValues StatusValues() const;

    // The server warnings now (CollectServerWarnings), each "title=text".
    std::vector<std::string> CurrentWarnings() const;

  private:
    std::string MirrorStatusText() const;

    HandlerEnv& env_;
    HandlerKit& kit_;
};

}  // namespace cv
