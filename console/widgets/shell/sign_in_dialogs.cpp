/*
 * Shows the sign-in's questions and warnings as modal boxes and turns the user's answer into a
 * bool for the sign-in to act on. MakeCertificateBox builds the certificate question and
 * ConfirmCertificate runs it and reads the button clicked, while the two second-factor methods
 * hand over to the free dialog functions. The boxes hang on window_, a QPointer, so once that
 * window is gone they open without a parent.
 */
#include "console/widgets/shell/sign_in_dialogs.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "console/models/common/console_texts.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/shell/certificate_view.h"
#include "console/widgets/shell/two_factor_dialogs.h"

namespace cv {

// Builds the box without running it; ConfirmCertificate runs and deletes it. The view button keeps
// facts.chain as a bare pointer, so the chain must outlive the box.
QMessageBox* MakeCertificateBox(const CertificateFacts& facts, QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Warning, Tr("IDS_10"),
                                Tr(facts.changed ? kCertificateChangedTitle : kCertificateTitle),
                                QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("CertificateQuestion"));
    const QString server = QString::fromStdString(facts.server);
    const QString fingerprint = QString::fromStdString(facts.fingerprint);
    QString text;
    if (facts.changed) {
        text = Tr("certChangedText").arg(server);
    }
    // Both values go in with one arg call: chained calls would look for place marks inside the
    // problem text as well and could fill the fingerprint in there.
    text += Tr("certUntrustedText").arg(QString::fromStdString(facts.problem), fingerprint);
    text += Tr(kCertificateQuestion) + Tr("certTrustFromNow").arg(server);
    box->setInformativeText(text);
    // The fingerprint stays on one line.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        // The label exists once the informative text is set, so this comes after it. With a
        // fingerprint 570 pixels wide the label gets at least 594; if Qt names the label
        // otherwise, the box still works, with its usual wrapping.
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(fingerprint) + 24);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    box->setDetailedText(Tr("certDetails")
                             .arg(QString::fromStdString(facts.subject),
                                  QString::fromStdString(facts.issuer),
                                  QString::fromStdString(facts.fingerprint)));
    if (const TCVCertChainEngine* chain = facts.chain;
        chain != nullptr && chain->HasCertificate()) {
        QPushButton* view = box->addButton(Tr("certView"), QMessageBox::ActionRole);
        view->setObjectName(QStringLiteral("btViewCertificate"));
        // Every button of a message box closes it; this one must not.
        QObject::disconnect(view, &QPushButton::clicked, nullptr, nullptr);
        // Must follow the disconnect above, which drops whatever is connected to clicked at that
        // moment.
        QObject::connect(view, &QPushButton::clicked, box, [box, chain] {
            CertificateViewDialog viewer(box);
            chain->ViewCertLastVerified(viewer, true, ConsoleText(kCertificateViewTitle));
        });
    }
    box->addButton(Tr("certConnect"), QMessageBox::AcceptRole)
        ->setObjectName(QStringLiteral("btConnect"));
    QPushButton* refuse = box->addButton(Tr("certDisconnect"), QMessageBox::RejectRole);
    refuse->setObjectName(QStringLiteral("btDisconnect"));
    // Enter and Escape both refuse, so trusting the certificate takes a deliberate choice of the
    // other button.
    box->setDefaultButton(refuse);
    box->setEscapeButton(refuse);
    return box;
}

bool DesktopSignInPrompts::ConfirmCertificate(const CertificateFacts& facts) {
    const std::unique_ptr<QMessageBox> box(MakeCertificateBox(facts, window_));
    box->exec();
    QAbstractButton* const clicked = box->clickedButton();
    // The role decides, not the result of exec, whose value has no fixed meaning for buttons with
    // texts of their own. Connect is the one button with AcceptRole.
    return clicked != nullptr && box->buttonRole(clicked) == QMessageBox::AcceptRole;
}

bool DesktopSignInPrompts::ShowTwoFactorCodeDialog(const std::string& prompt, bool trustOffered,
                                                   std::string& code, bool& trust) {
    // The cv:: is needed: the plain name would find this method first, not the free function.
    return cv::ShowTwoFactorCodeDialog(window_, prompt, trustOffered, code, trust);
}

bool DesktopSignInPrompts::ShowTwoFactorActivateDialog(std::span<const std::uint8_t> png,
                                                       const std::string& secret,
                                                       std::string& code) {
    return cv::ShowTwoFactorActivateDialog(window_, png, secret, code);
}

void DesktopSignInPrompts::ShowWarning(const std::string& text) {
    QMessageBox::warning(window_, Tr("IDS_10"), QString::fromStdString(text));
}

void DesktopSignInPrompts::ShowProblem(const std::string& text, const std::string& details) {
    QMessageBox box(QMessageBox::Warning, Tr("IDS_10"), QString::fromStdString(text),
                    QMessageBox::Ok, window_);
    box.setObjectName(QStringLiteral("ConnectionProblem"));
    // A non-empty detailed text adds a details button, so the box goes without one when there is
    // nothing to show.
    if (!details.empty()) {
        box.setDetailedText(QString::fromStdString(details));
    }
    box.exec();
}

}  // namespace cv
