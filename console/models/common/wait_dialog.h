#pragma once
// The wait dialog long operations show: a message, a bar (n of total, or
// running without an end) and Cancel, which sets the session's
// abortRequested. The flows call it through this interface; the Qt layer
// shows a modal progress window, the tests record the calls and cancel
// where they like.
//
// Shows nest: only the outermost Show opens the window (and clears the
// cancel flag), and only its Hide closes it, so a flow may call another
// flow that shows the dialog too.

#include <string_view>

namespace cv {

class WaitDialog {
  public:
    virtual ~WaitDialog() = default;
    // Opens the window (or counts one more level when it is open).
    virtual void Show() = 0;
    // An empty text keeps the message shown; max 0 or less: a bar without
    // an end. Lets the window paint and see a Cancel; never raises.
    virtual void Update(std::string_view text, int position, int max) noexcept = 0;
    // Closes the window at the outermost level; safe without a Show.
    virtual void Hide() noexcept = 0;
    // Cancel was pressed (or the connection was dropped) since the
    // outermost Show.
    virtual bool Cancelled() const noexcept = 0;
};

// Show for the lifetime of the scope, Hide on every way out.
class WaitScope {
  public:
    explicit WaitScope(WaitDialog& dialog) : dialog_(dialog) { dialog_.Show(); }
    ~WaitScope() { dialog_.Hide(); }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

  private:
    WaitDialog& dialog_;
};

}  // namespace cv
