#pragma once
// What handlers (and sign-in) reach of the rest of the server: one set of
// references, built once by the composition root, so that a call can be
// followed to its definition. Tests build the same parts over a temporary
// folder.

namespace cv {

class AuditLog;
class Clock;
class ServerAlerts;
class ServerConnections;
class ServerLog;
class TEmailSenderThread;
class TextStore;
class TIpChecker;
class TServerData;
class TServerViews;
struct ServerState;
struct TServerSettings;

struct HandlerEnv {
    ServerLog& log;
    const TextStore& texts;
    AuditLog& audit;
    // The settings file in effect.
    TServerSettings& settings;
    ServerState& state;
    TIpChecker& ipChecker;
    // The open connections and signed-in sessions.
    ServerConnections& connections;
    // The data files, the settings storage and the databases.
    TServerData& data;
    TServerViews& views;
    // Alerts, and the mail they and others queue.
    ServerAlerts& alerts;
    TEmailSenderThread& mail;
    const Clock& clock;
};

}  // namespace cv
