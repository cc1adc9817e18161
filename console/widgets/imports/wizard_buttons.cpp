/*
 * Builds the foot row shared by the import wizards and returns its three buttons, which the dialog
 * owns as their parent.
 */
#include "console/widgets/imports/wizard_buttons.h"

#include <QHBoxLayout>

#include "console/widgets/common/qt_texts.h"

namespace cv {

WizardButtons AddWizardButtonRow(QDialog& wizard, QBoxLayout& layout) {
    WizardButtons row;
    auto* buttons = new QHBoxLayout();
    // The stretch takes the spare width, which pushes the buttons to the right edge.
    buttons->addStretch(1);
    row.back = new QPushButton(Tr("impBack"), &wizard);
    row.back->setObjectName(QStringLiteral("btnBack"));
    row.next = new QPushButton(&wizard);
    row.next->setObjectName(QStringLiteral("btnNext"));
    row.next->setDefault(true);
    row.close = new QPushButton(Tr("rpClose"), &wizard);
    row.close->setObjectName(QStringLiteral("btnClose"));
    buttons->addWidget(row.back);
    buttons->addWidget(row.next);
    buttons->addWidget(row.close);
    layout.addLayout(buttons);
    return row;
}

}  // namespace cv
