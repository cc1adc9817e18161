#pragma once
// The security-key wizard's window: five cards (start, key selection, PIN,
// touch, finish) over the wizard's state machine. The key is asked on a
// worker thread; its completion comes back queued on the interface thread.

#include <QDialog>
#include <thread>

#include "console/models/identity/fido2_key_wizard.h"

class QCommandLinkButton;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace cv {

class Fido2KeyDialog final : public QDialog {
  public:
    Fido2KeyDialog(Fido2KeyWizard& wizard, QWidget* parent = nullptr);
    ~Fido2KeyDialog() override;
    Fido2KeyDialog(const Fido2KeyDialog&) = delete;
    Fido2KeyDialog& operator=(const Fido2KeyDialog&) = delete;

    // Lists the keys again (the "Refresh" link).
    void RefreshDevices();
    // Acts as the Next button.
    void Next();

    QPushButton* btnNext() const noexcept { return btnNext_; }
    QPushButton* btnCancel() const noexcept { return btnCancel_; }
    QStackedWidget* CardPanel() const noexcept { return cards_; }
    QLineEdit* edtPin() const noexcept { return edtPin_; }
    QLabel* lblFinishTitle() const noexcept { return lblFinishTitle_; }
    QLabel* lblFinishText() const noexcept { return lblFinishText_; }
    // Shown on the device page while no security key is found.
    QLabel* lblNoDevice() const noexcept { return lblNoDevice_; }
    QList<QCommandLinkButton*> DeviceButtons() const;

  protected:
    void reject() override;

  private:
    void Sync();
    void StartWorker();
    void WorkerDone();

    Fido2KeyWizard& wizard_;
    QStackedWidget* cards_;
    QLabel* lblNoDevice_ = nullptr;
    QLabel* lblServer_;
    QLabel* lblUser_;
    QVBoxLayout* deviceList_;
    QLineEdit* edtPin_;
    QProgressBar* activity_;
    QLabel* lblFinishTitle_;
    QLabel* lblFinishText_;
    QPushButton* btnNext_;
    QPushButton* btnCancel_;
    std::thread worker_;
};

// The wizard's views on the screen; the elevated side's errors in a box.
class QtFido2WizardView final : public Fido2WizardView {
  public:
    // parent: the window the dialogs belong to; hidden while an exchange runs.
    explicit QtFido2WizardView(QWidget* parent = nullptr) : parent_(parent) {}

    bool ShowStartPage(Fido2KeyWizard& wizard) override;
    bool ShowWizard(Fido2KeyWizard& wizard) override;
    void ShowError(const std::string& text) override;

  private:
    QWidget* parent_;
};

// What the sign-in calls on results 33 and 34: the exchange, with the
// console's main window hidden while it runs.
class ConsoleSecurityKeyWizard final : public SecurityKeyWizard {
  public:
    ConsoleSecurityKeyWizard(Fido2Exchange& exchange, QWidget* mainWindow)
        : exchange_(exchange), mainWindow_(mainWindow) {}

    std::optional<std::string> RunFido2Registration(std::span<const std::uint8_t> options) override;
    std::optional<std::string> RunFido2Assertion(std::span<const std::uint8_t> options) override;

  private:
    std::optional<std::string> Run(TFido2Mode mode, std::span<const std::uint8_t> options);

    Fido2Exchange& exchange_;
    QWidget* mainWindow_;
};

}  // namespace cv
