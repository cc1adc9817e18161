#pragma once
// The popup menu of the import dialogs' check-box lists and trees: one menu,
// so that every list offers the same three choices in the same words; the
// caller applies the choice to its own model.

#include <QPoint>

class QAbstractItemView;

namespace cv {

enum class CheckMenuChoice { None, CheckAll, UncheckAll, Invert };

// Shows the menu at a point of the view's viewport (as customContextMenu-
// Requested gives it) and returns what was chosen.
CheckMenuChoice ExecCheckMenu(QAbstractItemView* view, const QPoint& at);

}  // namespace cv
