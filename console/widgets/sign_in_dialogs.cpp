/*
 * Asks the sign-in's questions over the given window, with the window title, button captions and
 * detail labels written out here. ConfirmCertificate runs the box MakeCertificateBox has built and
 * accepts on Connect alone; the second-factor methods hand over to the free functions of the same
 * names.
 */
#include "console/widgets/sign_in_dialogs.h"

#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "console/widgets/certificate_view.h"
#include "console/widgets/two_factor_dialogs.h"

namespace cv {

// The caller gets the box unshown and has to run it. The view button reads facts.chain when
// clicked, so the chain has to live as long as the box.
QMessageBox* MakeCertificateBox(const CertificateFacts& facts, QWidget* parent) {
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Corvane Server"),
                        QString::fromUtf8(kCertificateTitle), QMessageBox::NoButton, parent);
    box->setInformativeText(QString::fromUtf8(kCertificateQuestion) + QStringLiteral("\n\n") +
                            QString::fromStdString(facts.problem));
    // One arg call fills the three places at once, so a percent sign with a digit in a subject
    // name is not taken for the next place.
    box->setDetailedText(QStringLiteral("Subject: %1\nIssuer: %2\nSHA-256 fingerprint: %3")
                             .arg(QString::fromStdString(facts.subject),
                                  QString::fromStdString(facts.issuer),
                                  QString::fromStdString(facts.fingerprint)));
    if (const TCVCertChainEngine* chain = facts.chain;
        chain != nullptr && chain->HasCertificate()) {
        QPushButton* view =
            box->addButton(QStringLiteral("View Certificate"), QMessageBox::ActionRole);
        view->setObjectName(QStringLiteral("btViewCertificate"));
        // Every button of a message box closes it; this one must not.
        QObject::disconnect(view, &QPushButton::clicked, nullptr, nullptr);
        // Comes after the disconnect, which would remove this connection too. The viewer opens
        // over the box and the question waits beneath it.
        QObject::connect(view, &QPushButton::clicked, box, [box, chain] {
            CertificateViewDialog viewer(box);
            chain->ViewCertLastVerified(viewer, true, kCertificateViewTitle);
        });
    }
    box->addButton(QStringLiteral("Connect"), QMessageBox::AcceptRole)
        ->setObjectName(QStringLiteral("btConnect"));
    QPushButton* refuse = box->addButton(QStringLiteral("Disconnect"), QMessageBox::RejectRole);
    refuse->setObjectName(QStringLiteral("btDisconnect"));
    // Being default and escape button at once, Disconnect is what Enter and Escape choose.
    box->setDefaultButton(refuse);
    box->setEscapeButton(refuse);
    return box;
}

bool DesktopSignInPrompts::ConfirmCertificate(const CertificateFacts& facts) {
    // Deletes the box when the question is done instead of leaving it with the window until that
    // closes.
    const std::unique_ptr<QMessageBox> box(MakeCertificateBox(facts, window_));
    box->exec();
    QAbstractButton* const clicked = box->clickedButton();
    // Tells the answer by role, since exec's result is not meaningful for buttons added with their
    // own text.
    return clicked != nullptr && box->buttonRole(clicked) == QMessageBox::AcceptRole;
}

bool DesktopSignInPrompts::ShowTwoFactorCodeDialog(const std::string& prompt, bool trustOffered,
                                                   std::string& code, bool& trust) {
    // Without cv:: the name would mean this method, whose parameters do not fit.
    return cv::ShowTwoFactorCodeDialog(window_, prompt, trustOffered, code, trust);
}

bool DesktopSignInPrompts::ShowTwoFactorActivateDialog(std::span<const std::uint8_t> png,
                                                       const std::string& secret,
                                                       std::string& code) {
    return cv::ShowTwoFactorActivateDialog(window_, png, secret, code);
}

void DesktopSignInPrompts::ShowWarning(const std::string& text) {
    QMessageBox::warning(window_, QStringLiteral("Corvane Server"), QString::fromStdString(text));
}

}  // namespace cv
