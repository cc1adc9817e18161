#pragma once
// The two policy editors the main window opens. Until the editors are part
// of the console, each says so and leaves what it was given unchanged, as
// Cancel does.

class QWidget;

namespace cv {

struct ConsoleSession;
class TPolicyContainer;

// The server policies on the console's default policy; true on OK.
bool ShowServerPoliciesDialog(QWidget* parent, ConsoleSession& session);
// The client security policies of the container; true on OK.
bool ShowClientPolicyDialog(QWidget* parent, TPolicyContainer& container);

}  // namespace cv
