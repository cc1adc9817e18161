/*
 * Shows one information box for both policy entry points, which differ only in the caption key and
 * do not use the object passed in.
 */
#include "console/widgets/policy_dialogs.h"

#include <QMessageBox>

#include "console/widgets/qt_texts.h"

namespace cv {
namespace {

bool ShowPending(QWidget* parent, std::string_view captionKey) {
    QMessageBox::information(parent, Tr(captionKey), Tr("PolicyEditorPending"));
    // False is the not-OK result, whatever closes the box.
    return false;
}

}  // namespace

bool ShowServerPoliciesDialog(QWidget* parent, ConsoleSession& /*session*/) {
    return ShowPending(parent, "frmPolicy");
}

bool ShowClientPolicyDialog(QWidget* parent, TPolicyContainer& /*container*/) {
    return ShowPending(parent, "frmLocalPolicy");
}

}  // namespace cv
