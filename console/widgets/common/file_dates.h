#pragma once
// Qt's file dialog writes its files' dates in the process's locale; the
// console's dialogs write them in the console language's form, as its lists.

class QFileDialog;

namespace cv {

// From now on the dialog's list shows each file's date as the console's
// lists show dates. Setting it again changes nothing.
void DateFilesInConsoleForm(QFileDialog& dialog);

}  // namespace cv
