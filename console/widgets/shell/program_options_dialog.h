#pragma once
// The program options dialog: the interface language and the server
// certificate check.

class QWidget;

namespace cv {

struct ProgramOptions;

// True on OK, with the options changed.
bool ShowProgramOptionsDialog(QWidget* parent, ProgramOptions& options);

}  // namespace cv
