/*
 * Builds and runs the two second-factor dialogs: one takes a one-time code, the other shows a QR
 * image and its secret and takes a code to confirm them. The helpers at the top give both the same
 * title, wrapped texts, digit fields and buttons. Each Show function keeps its dialog on the
 * stack, runs it, and copies the input out after OK, so the strings passed in by reference change
 * on that path alone.
 */
#include "console/widgets/shell/two_factor_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {

namespace {

// Side of the square QR image on the dialog, in Qt's device-independent pixels.
constexpr int kQrSize = 192;

QLabel* Title(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    QFont font = title->font();
    font.setBold(true);
    // Scales the dialog's own font, so the title follows the desktop's setting: 10 points become
    // 13.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    return title;
}

QLabel* Wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Takes digits alone, and any number of them: a letter typed or a paste such as "123 456" is
// refused. The code is kept as text, so leading zeros survive: "012345" stays six characters long.
QLineEdit* DigitsOnly(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Enter presses OK from the code field; while OK is disabled, Enter does nothing.
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    return buttons;
}

}  // namespace

TfrmTwoFactorCode::TfrmTwoFactorCode(const QString& prompt, bool trustOffered, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmTwoFactorCode"));
    setWindowTitle(Tr("IDS_10"));
    SetHelpKeyword(this, QStringLiteral("enter-tfa-code"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Title(Tr("tfaTitle"), this));
    lblPrompt_ = Wrapped(prompt, this);
    lblPrompt_->setObjectName(QStringLiteral("lblPrompt"));
    layout->addWidget(lblPrompt_);
    layout->addWidget(new QLabel(Tr("tfaCode"), this));
    edtCode_ = DigitsOnly(this);
    edtCode_->setObjectName(QStringLiteral("edtCode"));
    layout->addWidget(edtCode_);
    chkTrustThisDevice_ = new QCheckBox(Tr("tfaTrust"), this);
    chkTrustThisDevice_->setObjectName(QStringLiteral("chkTrustThisDevice"));
    // Where trust is not offered the box is shown disabled and unchecked, so
    // ShowTwoFactorCodeDialog hands back false. Where it is offered it starts checked, and the
    // user clears it to decline.
    chkTrustThisDevice_->setEnabled(trustOffered);
    chkTrustThisDevice_->setChecked(trustOffered);
    layout->addWidget(chkTrustThisDevice_);
    layout->addWidget(Wrapped(Tr("tfaNoCode"), this));
    buttons_ = OkCancel(this);
    layout->addWidget(buttons_);
    // btOK() looks the button up in buttons_, so this has to come after OkCancel. The field starts
    // empty and OK starts disabled to match; from then on textChanged keeps the two in step, also
    // when the last digit is deleted.
    btOK()->setEnabled(false);
    connect(edtCode_, &QLineEdit::textChanged, this,
            [this](const QString& text) { btOK()->setEnabled(!text.isEmpty()); });
    edtCode_->setFocus();
}

QPushButton* TfrmTwoFactorCode::btOK() const noexcept {
    return buttons_->button(QDialogButtonBox::Ok);
}

TfrmTwoFactorActivate::TfrmTwoFactorActivate(std::span<const std::uint8_t> png,
                                             const QString& secret, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmTwoFactorActivate"));
    setWindowTitle(Tr("IDS_10"));
    SetHelpKeyword(this, QStringLiteral("activate-two-factor"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Title(Tr("tfaActivateTitle"), this));
    layout->addWidget(Wrapped(Tr("tfaActivateText"), this));
    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("Image1"));
    image_->setFixedSize(kQrSize, kQrSize);
    // Stretches or shrinks the image to the fixed square, whatever its size: one of 300 by 300 is
    // drawn at 192 by 192.
    image_->setScaledContents(true);
    QImage qr;
    // Bytes that are empty or no PNG leave the square blank instead of failing the dialog; the
    // secret below can still be typed in by hand.
    if (qr.loadFromData(png.data(), static_cast<int>(png.size()), "PNG")) {
        image_->setPixmap(QPixmap::fromImage(qr));
    }
    layout->addWidget(image_, 0, Qt::AlignHCenter);
    layout->addWidget(Wrapped(Tr("tfaManualKey"), this));
    edtSecret_ = new QLineEdit(secret, this);
    edtSecret_->setObjectName(QStringLiteral("edtSecret"));
    edtSecret_->setReadOnly(true);
    edtSecret_->setFrame(false);
    // Tab passes over the secret on its way to the code and the buttons, but a click still lets
    // the user select and copy it.
    edtSecret_->setFocusPolicy(Qt::ClickFocus);
    QFont bold = edtSecret_->font();
    bold.setBold(true);
    edtSecret_->setFont(bold);
    layout->addWidget(edtSecret_);
    layout->addWidget(Wrapped(Tr("tfaConfirmCode"), this));
    edtConfirmCode_ = DigitsOnly(this);
    edtConfirmCode_->setObjectName(QStringLiteral("edtConfirmCode"));
    layout->addWidget(edtConfirmCode_);
    buttons_ = OkCancel(this);
    layout->addWidget(buttons_);
    edtConfirmCode_->setFocus();
}

QPushButton* TfrmTwoFactorActivate::btOK() const noexcept {
    return buttons_->button(QDialogButtonBox::Ok);
}

bool ShowTwoFactorCodeDialog(QWidget* parent, const std::string& prompt, bool trustOffered,
                             std::string& code, bool& trust) {
    TfrmTwoFactorCode dialog(QString::fromStdString(prompt), trustOffered, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    code = dialog.edtCode()->text().toStdString();
    // Read while the dialog still lives; its widgets go with it on return.
    trust = dialog.chkTrustThisDevice()->isChecked();
    return true;
}

bool ShowTwoFactorActivateDialog(QWidget* parent, std::span<const std::uint8_t> png,
                                 const std::string& secret, std::string& code) {
    TfrmTwoFactorActivate dialog(png, QString::fromStdString(secret), parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // Hands back the confirming code alone; the secret field is read-only and stays the caller's.
    code = dialog.edtConfirmCode()->text().toStdString();
    return true;
}

}  // namespace cv
