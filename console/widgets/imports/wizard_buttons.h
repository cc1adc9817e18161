#pragma once
// The row of Back, Next and Close at the foot of an import wizard.

#include <QDialog>
#include <QPushButton>

#include "console/widgets/common/action_runner.h"

class QBoxLayout;

namespace cv {

struct WizardButtons {
    QPushButton* back = nullptr;
    QPushButton* next = nullptr;
    QPushButton* close = nullptr;
};

// Adds the row to the layout, to the right: Next is the default button and
// gets its caption from the wizard's page; each is named for the tests
// (btnBack, btnNext, btnClose).
WizardButtons AddWizardButtonRow(QDialog& wizard, QBoxLayout& layout);

// The row with its clicks bound to the wizard's Next, Back and Imported:
// Next runs through RunAction, so that a failure is shown and not raised
// into Qt's dispatch; Close accepts the wizard once an import ran and
// rejects it before.
template <class Wizard>
WizardButtons AddWizardButtons(Wizard& wizard, QBoxLayout& layout) {
    const WizardButtons row = AddWizardButtonRow(wizard, layout);
    QObject::connect(row.next, &QPushButton::clicked, &wizard,
                     [&wizard] { RunAction(&wizard, [&] { wizard.Next(); }); });
    QObject::connect(row.back, &QPushButton::clicked, &wizard, [&wizard] { wizard.Back(); });
    // Through QDialog, whose accept and reject are public: a wizard's own
    // reject (asking before it closes) may be protected.
    QObject::connect(row.close, &QPushButton::clicked, &wizard, [&wizard] {
        QDialog& dialog = wizard;
        if (wizard.Imported()) {
            dialog.accept();
        } else {
            dialog.reject();
        }
    });
    return row;
}

}  // namespace cv
