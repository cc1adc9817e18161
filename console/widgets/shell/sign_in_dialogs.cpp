#include "console/widgets/shell/sign_in_dialogs.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "console/widgets/shell/certificate_view.h"
#include "console/widgets/shell/two_factor_dialogs.h"

namespace cv {

QMessageBox* MakeCertificateBox(const CertificateFacts& facts, QWidget* parent) {
    auto* box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Corvane Server"),
        QString::fromUtf8(facts.changed ? kCertificateChangedTitle : kCertificateTitle),
        QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("CertificateQuestion"));
    const QString server = QString::fromStdString(facts.server);
    const QString fingerprint = QString::fromStdString(facts.fingerprint);
    QString text;
    if (facts.changed) {
        text = QStringLiteral(
                   "The server at %1 shows another certificate than the one you trusted "
                   "before. That is expected after its certificate was renewed or the server "
                   "was set up again; otherwise someone may be posing as the server. Connect "
                   "only when you know why it changed.\n\n")
                   .arg(server);
    }
    text += QStringLiteral(
                "The certificate is not signed by an authority this computer trusts (%1). "
                "Check that its SHA-256 fingerprint\n\n%2\n\nis the one of the server's "
                "certificate: on the server, run\n\nopenssl x509 -noout -fingerprint -sha256 "
                "-in <base folder>/Cert/default_SERVER.crt\n\n")
                .arg(QString::fromStdString(facts.problem), fingerprint);
    text += QString::fromUtf8(kCertificateQuestion) +
            QStringLiteral(" Connect trusts this certificate for %1 from now on.").arg(server);
    box->setInformativeText(text);
    // The fingerprint stays on one line.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(fingerprint) + 24);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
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
        QObject::connect(view, &QPushButton::clicked, box, [box, chain] {
            CertificateViewDialog viewer(box);
            chain->ViewCertLastVerified(viewer, true, kCertificateViewTitle);
        });
    }
    box->addButton(QStringLiteral("Connect"), QMessageBox::AcceptRole)
        ->setObjectName(QStringLiteral("btConnect"));
    QPushButton* refuse = box->addButton(QStringLiteral("Disconnect"), QMessageBox::RejectRole);
    refuse->setObjectName(QStringLiteral("btDisconnect"));
    box->setDefaultButton(refuse);
    box->setEscapeButton(refuse);
    return box;
}

bool DesktopSignInPrompts::ConfirmCertificate(const CertificateFacts& facts) {
    const std::unique_ptr<QMessageBox> box(MakeCertificateBox(facts, window_));
    box->exec();
    QAbstractButton* const clicked = box->clickedButton();
    return clicked != nullptr && box->buttonRole(clicked) == QMessageBox::AcceptRole;
}

bool DesktopSignInPrompts::ShowTwoFactorCodeDialog(const std::string& prompt, bool trustOffered,
                                                   std::string& code, bool& trust) {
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

void DesktopSignInPrompts::ShowProblem(const std::string& text, const std::string& details) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Corvane Server"),
                    QString::fromStdString(text), QMessageBox::Ok, window_);
    box.setObjectName(QStringLiteral("ConnectionProblem"));
    if (!details.empty()) {
        box.setDetailedText(QString::fromStdString(details));
    }
    box.exec();
}

}  // namespace cv
