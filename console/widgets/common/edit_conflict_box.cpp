/*
 * Puts the conflict's question in a modal warning with two buttons and turns the clicked one into
 * the answer.
 */
#include "console/widgets/common/edit_conflict_box.h"

#include <QMessageBox>
#include <QPushButton>

#include "console/widgets/common/qt_texts.h"

namespace cv {

ConflictAnswer AskEditConflict(QWidget* parent, const EditConflict& conflict) {
    QMessageBox box(QMessageBox::Warning, Tr("AppTitle"), QStr(ConflictQuestion(conflict)),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("msgEditConflict"));
    QPushButton* reload = box.addButton(Tr("ecReload"), QMessageBox::RejectRole);
    reload->setObjectName(QStringLiteral("btnReload"));
    QPushButton* overwrite = box.addButton(Tr("ecOverwrite"), QMessageBox::AcceptRole);
    overwrite->setObjectName(QStringLiteral("btnOverwrite"));
    box.setDefaultButton(reload);
    // Escape or closing the box counts as a click on Reload.
    box.setEscapeButton(reload);
    box.exec();
    // Overwrite needs its own button clicked; whatever else ends the box falls to Reload.
    return box.clickedButton() == overwrite ? ConflictAnswer::Overwrite : ConflictAnswer::Reload;
}

}  // namespace cv
