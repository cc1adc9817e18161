#pragma once
// Where the console keeps the size each dialog last closed at: its settings
// file, beside the main window's place and size.

#include "console/widgets/common/text_fit.h"

namespace cv {

class MachineSettingsStore;

// The store for FitDialogsToContent; the registry outlives the dialogs.
DialogSizes KeptDialogSizes(const MachineSettingsStore& registry);

}  // namespace cv
