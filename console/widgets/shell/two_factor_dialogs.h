#pragma once
// The two modal questions of a second factor: the one-time code, and the
// enrolment with the QR image to scan. Each dialog only shows what the sign-in
// passes and hands back what the user entered.

#include <QDialog>
#include <cstdint>
#include <span>
#include <string>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace cv {

class TfrmTwoFactorCode : public QDialog {
    Q_OBJECT

  public:
    TfrmTwoFactorCode(const QString& prompt, bool trustOffered, QWidget* parent = nullptr);

    QLineEdit* edtCode() const noexcept { return edtCode_; }
    QCheckBox* chkTrustThisDevice() const noexcept { return chkTrustThisDevice_; }
    QPushButton* btOK() const noexcept;

  private:
    QLabel* lblPrompt_;
    QLineEdit* edtCode_;
    QCheckBox* chkTrustThisDevice_;
    QDialogButtonBox* buttons_;
};

class TfrmTwoFactorActivate : public QDialog {
    Q_OBJECT

  public:
    TfrmTwoFactorActivate(std::span<const std::uint8_t> png, const QString& secret,
                          QWidget* parent = nullptr);

    QLabel* Image1() const noexcept { return image_; }
    QLineEdit* edtSecret() const noexcept { return edtSecret_; }
    QLineEdit* edtConfirmCode() const noexcept { return edtConfirmCode_; }
    QPushButton* btOK() const noexcept;

  private:
    QLabel* image_;
    QLineEdit* edtSecret_;
    QLineEdit* edtConfirmCode_;
    QDialogButtonBox* buttons_;
};

// True on OK, with the code and the trust choice; the outputs stay as they
// were on Cancel.
bool ShowTwoFactorCodeDialog(QWidget* parent, const std::string& prompt, bool trustOffered,
                             std::string& code, bool& trust);
bool ShowTwoFactorActivateDialog(QWidget* parent, std::span<const std::uint8_t> png,
                                 const std::string& secret, std::string& code);

}  // namespace cv
