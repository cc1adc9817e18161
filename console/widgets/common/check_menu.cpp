/*
 * Runs a modal popup over the view and translates the picked action into a CheckMenuChoice,
 * leaving the view's own data untouched.
 */
#include "console/widgets/common/check_menu.h"

#include <QAbstractItemView>
#include <QMenu>

#include "console/widgets/common/qt_texts.h"

namespace cv {

CheckMenuChoice ExecCheckMenu(QAbstractItemView* view, const QPoint& at) {
    QMenu menu(view);
    menu.setObjectName(QStringLiteral("pmCheck"));
    const QAction* all = menu.addAction(Tr("CheckMenuCheckAll"));
    const QAction* none = menu.addAction(Tr("CheckMenuUncheckAll"));
    const QAction* invert = menu.addAction(Tr("acInvertSelection"));
    const QAction* chosen = menu.exec(view->viewport()->mapToGlobal(at));
    // The actions are compared by pointer; a dismissed menu returns null, matches none of them and
    // ends as None.
    if (chosen == all) {
        return CheckMenuChoice::CheckAll;
    }
    if (chosen == none) {
        return CheckMenuChoice::UncheckAll;
    }
    if (chosen == invert) {
        return CheckMenuChoice::Invert;
    }
    return CheckMenuChoice::None;
}

}  // namespace cv
