#pragma once
// The console's control of the running server: pause (only server
// administrators pass the session gate, the client connections are closed),
// continue, shut down and restart the listeners.
//
// A stop or restart closes every connection, the asking one included, and
// waits for their threads; the asking connection's own thread cannot do
// that, so both are handed to the thread that owns the listener and the
// request returns at once.

#include <cstdint>

namespace cv {

class HandlerKit;
class TRequestDispatcher;
struct HandlerEnv;

// What the control requests ask of the server that owns the listener. Both
// calls only queue the work and return.
class ServerLifecycle {
  public:
    // Stops the listeners and saves everything; the process keeps running.
    virtual void PostStop() = 0;
    // Stops, re-reads the log and storage folders and starts again; when the
    // start fails, starts once more with the settings the listener ran with.
    virtual void PostRestart() = 0;

  protected:
    ~ServerLifecycle() = default;
};

class ServerControlHandlers {
  public:
    // All three must outlive the object.
    ServerControlHandlers(HandlerEnv& env, HandlerKit& kit, ServerLifecycle& lifecycle)
        : env_(env), kit_(kit), lifecycle_(lifecycle) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // Pauses and closes every signed-in connection that is not a console
    // session (also when already paused). Returns the result: 0 when the
    // server was running, rcPaused when it was paused already.
    std::uint32_t Pause();
    // 0 when the server was paused, rcPaused when it was not.
    std::uint32_t Continue();
    void Shutdown() { lifecycle_.PostStop(); }
    void Restart() { lifecycle_.PostRestart(); }

  private:
    HandlerEnv& env_;
    HandlerKit& kit_;
    ServerLifecycle& lifecycle_;
};

}  // namespace cv
