#pragma once
// The server certificate wizard: six cards over CertificateWizard, whose
// requests go out through the console's connection.

#include <QDialog>

#include "console/models/options/certificate_wizard.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace cv {

class ConsoleClient;
struct ConsoleSession;

class CertificateWizardDialog final : public QDialog {
  public:
    CertificateWizardDialog(ConsoleClient& client, std::string_view serverName,
                            QWidget* parent = nullptr);

    CertificateWizard& Model() noexcept { return wizard_; }
    // Presses Next (Generate, Finish) and Back as the user does.
    void PressNext();
    void PressBack();
    // Copies the model into the controls after a change made outside them.
    void ShowModel();
    QPushButton* NextButton() const noexcept { return next_; }
    QPlainTextEdit* LogView() const noexcept { return log_; }

  private:
    struct SubjectEdits {
        QLineEdit* commonName;
        QLineEdit* organization;
        QLineEdit* unit;
        QLineEdit* city;
        QLineEdit* province;
        QComboBox* country;
        QSpinBox* years;
        QLineEdit* email;
        QLineEdit* password;
    };
    QWidget* SubjectPage(const QString& title, CertificateSubjectForm& form, SubjectEdits& edits,
                         int minYears, int maxYears);
    void UpdateButtons();

    ConsoleClient& client_;
    CertificateWizard wizard_;
    QStackedWidget* cards_ = nullptr;
    SubjectEdits caEdits_{};
    SubjectEdits serverEdits_{};
    QLineEdit* rootCertificate_ = nullptr;
    QLineEdit* rootKey_ = nullptr;
    QLineEdit* rootPassword_ = nullptr;
    QPlainTextEdit* domains_ = nullptr;
    QPlainTextEdit* addresses_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
};

// Runs the wizard; true when it ended with Finish.
bool ShowCertificateToolsDialog(QWidget* parent, ConsoleClient& client, ConsoleSession& session,
                                std::string_view serverName);

}  // namespace cv
