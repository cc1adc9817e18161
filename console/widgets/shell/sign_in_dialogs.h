#pragma once
// The sign-in's questions as the desktop asks them: the certificate that
// could not be verified, the second-factor dialogs and the warnings, all
// modal over the given window.

#include <QPointer>
#include <QWidget>

#include "console/client/tls_transport.h"
#include "console/models/shell/sign_in_flow.h"

class QMessageBox;

namespace cv {

// Text keys of the certificate question.
inline constexpr const char* kCertificateTitle = "certUnverifiedTitle";
inline constexpr const char* kCertificateChangedTitle = "certChangedTitle";
inline constexpr const char* kCertificateQuestion = "certQuestion";
inline constexpr const char* kCertificateViewTitle = "certViewTitle";

// The certificate question: the reason as its text and the certificate's
// subject, issuer and SHA-256 fingerprint behind its details button;
// "View Certificate" shows the certificate the check kept and leaves the
// question open; "Connect" trusts it, "Disconnect" or closing refuses it.
QMessageBox* MakeCertificateBox(const CertificateFacts& facts, QWidget* parent);

class DesktopSignInPrompts final : public SignInPrompts, public CertificatePrompt {
  public:
    explicit DesktopSignInPrompts(QWidget* window) : window_(window) {}

    bool ConfirmCertificate(const CertificateFacts& facts) override;
    bool ShowTwoFactorCodeDialog(const std::string& prompt, bool trustOffered, std::string& code,
                                 bool& trust) override;
    bool ShowTwoFactorActivateDialog(std::span<const std::uint8_t> png, const std::string& secret,
                                     std::string& code) override;
    void ShowWarning(const std::string& text) override;
    void ShowProblem(const std::string& text, const std::string& details) override;

  private:
    QPointer<QWidget> window_;
};

}  // namespace cv
