/*
 * Shows a certificate's details as read-only text in a modal dialog and, where the caller allows
 * it, offers to save the PEM text to a file.
 */
#include "console/widgets/shell/certificate_view.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {

namespace {

QString FromUtf8(std::string_view text) {
    // A string_view need not end in a zero, so the length goes along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void SaveCertificate(QWidget* parent, const QByteArray& pem) {
    const QString file = QFileDialog::getSaveFileName(
        parent, Tr("certSaveTitle"), QStringLiteral("server.crt"), Tr("certSaveFilter"));
    // An empty name means the user cancelled.
    if (file.isEmpty()) {
        return;
    }
    QFile out(file);
    // A short write counts as a failure like a file that does not open; either way the user sees
    // the file's error text.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(pem) != pem.size()) {
        QMessageBox::warning(parent, Tr("IDS_10"), Tr("certNotSaved").arg(out.errorString()));
    }
}

}  // namespace

bool CertificateViewDialog::ShowCertificate(std::string_view title, std::string_view details,
                                            std::string_view pem, bool enableAddToStore) {
    QDialog dialog(parent_);
    dialog.setObjectName(QStringLiteral("frmCertificateView"));
    SetHelpKeyword(&dialog, QStringLiteral("login-to-server"));
    dialog.setWindowTitle(FromUtf8(title));
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QPlainTextEdit(FromUtf8(details), &dialog);
    text->setObjectName(QStringLiteral("memCertificate"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setMinimumSize(640, 420);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (enableAddToStore) {
        // An ActionRole button does not close the dialog, so the user can save and go on reading.
        QPushButton* save = buttons->addButton(Tr("certSave"), QDialogButtonBox::ActionRole);
        save->setObjectName(QStringLiteral("btSaveCertificate"));
        // The constructor copies the PEM text, so the click handler holds bytes of its own.
        const QByteArray bytes(pem.data(), static_cast<qsizetype>(pem.size()));
        QObject::connect(save, &QPushButton::clicked, &dialog,
                         [&dialog, bytes] { SaveCertificate(&dialog, bytes); });
    }
    layout->addWidget(buttons);
    dialog.exec();
    // The result says nothing about whether the certificate was saved.
    return true;
}

}  // namespace cv
