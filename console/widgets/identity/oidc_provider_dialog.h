#pragma once
// The identity provider dialog over OidcProviderForm. Its two tests sign in
// through the browser it is given (the desktop's, or a scripted one).

#include <QDialog>
#include <utility>
#include <vector>

#include "console/models/identity/identity_management.h"
#include "console/models/identity/oidc_provider_form.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QLabel;
class QPushButton;
class QTabWidget;

namespace cv {

class ConsoleClient;
class SignInBrowser;

// A failed tenant or provider change shows its text over the parent, as a
// failed action does.
class QtIdentityFailures final : public IdentityFailures {
  public:
    explicit QtIdentityFailures(QWidget* parent) : parent_(parent) {}
    void Show(std::string_view text) override;

  private:
    QWidget* parent_;
};

class OidcProviderDialog final : public QDialog {
  public:
    OidcProviderDialog(TOidcProvider& provider, bool isNew, SignInBrowser& browser,
                       HttpOptions http = {}, QWidget* parent = nullptr);

    OidcProviderForm& Form() noexcept { return form_; }
    // Writes the form into the record and stamps it, as OK does.
    void Apply();
    // The tests as the buttons run them, without the message box.
    ProviderTestResult RunClientTest();
    ProviderTestResult RunServerTest();

    QLineEdit* NameEdit() const noexcept { return name_; }
    QLineEdit* DiscoveryEdit() const noexcept { return discovery_; }
    QLineEdit* ClientIdEdit() const noexcept { return clientId_; }
    QLineEdit* RedirectEdit() const noexcept { return redirect_; }
    QLineEdit* SecretEdit() const noexcept { return secret_; }
    QComboBox* KindList() const noexcept { return kind_; }
    QPushButton* OkButton() const noexcept { return ok_; }
    QTabWidget* Pages() const noexcept { return pages_; }

  private:
    // Sets every caption in the console's language.
    void RetranslateUi();
    QLabel* Caption(const char* key, QWidget* field);
    void ShowForm();
    void UpdateActions();
    void ShowTestResult(const ProviderTestResult& result);

    TOidcProvider& provider_;
    SignInBrowser& browser_;
    OidcProviderForm form_;
    QTabWidget* pages_ = nullptr;
    QWidget* management_ = nullptr;
    QComboBox* kind_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* discovery_ = nullptr;
    QLineEdit* redirect_ = nullptr;
    QLineEdit* clientId_ = nullptr;
    QComboBox* userIdClaim_ = nullptr;
    QComboBox* userNameClaim_ = nullptr;
    QCheckBox* code_ = nullptr;
    QCheckBox* idToken_ = nullptr;
    QCheckBox* token_ = nullptr;
    QPlainTextEdit* scopes_ = nullptr;
    QLineEdit* secret_ = nullptr;
    QLineEdit* baseApi_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* clientTest_ = nullptr;
    QPushButton* serverTest_ = nullptr;
    QWidget* mappingRow_ = nullptr;
    std::vector<std::pair<QLabel*, const char*>> captions_;
    bool filling_ = false;
};

// Edits the record; on OK writes it back, stamps LastAccessed and returns true.
bool ShowOidcProviderDialog(QWidget* parent, TOidcProvider& provider, bool isNew,
                            SignInBrowser& browser, HttpOptions http = {});

}  // namespace cv
