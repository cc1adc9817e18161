#pragma once
// Qt's file dialog writes its files' dates in the process's locale; the
// console's dialogs write them in the console language's form, as its lists.

class QFileDialog;
class QString;

namespace cv {

// The file system model's column of the last change.
inline constexpr int kFileDateColumn = 3;

// From now on the dialog's list shows each file's date as the console's
// lists show dates. Setting it again changes nothing.
void DateFilesInConsoleForm(QFileDialog& dialog);
// A date as the dialog writes it, of the widest day and time, for the width
// of its column.
QString WidestFileDate();

}  // namespace cv
