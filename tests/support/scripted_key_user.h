#pragma once
// A user at the security-key wizard: drives its cards the way the dialog
// does (the key asked on a worker thread, the completion back on the caller)
// and records what it saw. Header-only: the programs that include it link
// the console's models.

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/models/identity/fido2_key_wizard.h"

namespace cv::test {

class ScriptedKeyUser final : public Fido2WizardView {
  public:
    // What the user does.
    bool acceptStart = true;
    std::string pin = "1234";
    bool confirmFinish = true;
    // A device button to click instead of taking the preselected key.
    std::optional<std::size_t> click;

    // What the user saw.
    std::vector<Fido2Card> cards;
    std::vector<std::string> errors;
    std::string startTitle;
    std::string startUser;
    std::string finishTitle;
    std::string finishText;
    bool finishNextEnabled = false;
    std::vector<Fido2KeyButton> buttons;
    std::optional<std::size_t> preselected;
    bool nextEnabledAtFirst = false;

    bool ShowStartPage(Fido2KeyWizard& wizard) override {
        cards.push_back(wizard.Card());
        startTitle = wizard.Title();
        startUser = wizard.UserLine();
        return acceptStart && wizard.Next() == Fido2KeyWizard::Step::CloseOk;
    }

    bool ShowWizard(Fido2KeyWizard& wizard) override {
        cards.push_back(wizard.Card());
        buttons = wizard.Buttons();
        preselected = wizard.Selection();
        nextEnabledAtFirst = wizard.NextEnabled();
        if (click) {
            wizard.Select(*click);
        }
        // Bounded: five cards at most.
        for (int round = 0; round < 8; ++round) {
            const Fido2KeyWizard::Step step = wizard.Next();
            if (wizard.Card() != cards.back()) {
                cards.push_back(wizard.Card());
            }
            switch (step) {
                case Fido2KeyWizard::Step::ShowError:
                    errors.push_back(wizard.ErrorText());
                    return false;
                case Fido2KeyWizard::Step::FocusPin:
                    wizard.SetPin(pin);
                    break;
                case Fido2KeyWizard::Step::StartWorker: {
                    std::thread worker([&wizard] { wizard.RunKey(); });
                    worker.join();
                    if (wizard.Completed()) {
                        return true;
                    }
                    cards.push_back(wizard.Card());
                    finishTitle = wizard.FinishTitle();
                    finishText = wizard.FinishText();
                    finishNextEnabled = wizard.NextEnabled();
                    if (!confirmFinish || !finishNextEnabled) {
                        return false;
                    }
                    break;
                }
                case Fido2KeyWizard::Step::CloseOk:
                    return true;
                case Fido2KeyWizard::Step::None:
                    return false;
            }
        }
        return false;
    }

    void ShowError(const std::string& text) override { errors.push_back(text); }
};

}  // namespace cv::test
