#pragma once
// The server options request: the console sends every option it edits as
// one document, and the server applies it as a whole. The options are read
// into a copy; the copy replaces the live settings only when the whole
// document was read and every value lies in its range, so a bad document
// changes nothing. A password sent back as the views' placeholder keeps the
// stored password.

#include <string_view>

#include "common/model/server_options_document.h"

namespace cv {

class RequestCommit;

class HandlerKit;
class ServerTimers;
class TCertStorageContainer;
class TCRVServerSettingsStorage;
class TCRVUserObject;
class TextStore;
class TRequestDispatcher;
struct HandlerEnv;
struct TServerSettings;

class ServerOptionsHandlers {
  public:
    // Everything given must outlive the object. The texts are the ones the
    // environment reads (the language changes here).
    ServerOptionsHandlers(HandlerEnv& env, HandlerKit& kit, TextStore& texts, ServerTimers& timers)
        : env_(env), kit_(kit), texts_(texts), timers_(timers) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // Applies the document and re-applies the settings to the running
    // server, writes the settings file and raises the options alert for the
    // requester (may be null). The storage's part is committed with the
    // request's record (commit) before the running server follows. The
    // caller holds the storage's lock exclusively. Raises with the reason;
    // nothing changed then.
    void SetServerOptions(std::string_view document, const TCRVUserObject* requester,
                          RequestCommit& commit);

  private:
    HandlerEnv& env_;
    HandlerKit& kit_;
    TextStore& texts_;
    ServerTimers& timers_;
};

}  // namespace cv
