#pragma once
// What the reply dispatcher tells the console's views. The widgets layer
// implements it; tests record the calls.

#include <cstdint>

namespace cv {

enum class ConsoleView : std::uint8_t {
    Databases,
    Users,
    Groups,
    Alerts,
    Log,
    Permissions,
    Dashboard,
    Reports,
};

class ViewSink {
  public:
    virtual ~ViewSink() = default;
    // The view (when it exists) drops its rows; the model is about to change.
    virtual void Clear(ConsoleView view) = 0;
    // The view (when it exists) refills itself from the model.
    virtual void Populate(ConsoleView view) = 0;
    // The status bar and the enabled actions follow the session's state.
    virtual void RefreshStatus() = 0;
    // The navigation tree follows the signed-in account's roles.
    virtual void BuildNavigation() = 0;
    // Every open modal dialog is cancelled (the connection is gone).
    virtual void CancelModalDialogs() = 0;
    // A request changed objects on the server (the session's staleKinds say
    // which); the views showing them are read again once the work that
    // changed them has ended (ConsoleClient::FollowChanges).
    virtual void ObjectsChanged() {}
};

// For callers without views.
class NoViews final : public ViewSink {
  public:
    void Clear(ConsoleView) override {}
    void Populate(ConsoleView) override {}
    void RefreshStatus() override {}
    void BuildNavigation() override {}
    void CancelModalDialogs() override {}
};

}  // namespace cv
