#pragma once
// The security-key wizard: the console's own passkey ceremonies with a USB
// key, for a desktop without a platform passkey service. The wizard's cards
// and their rules are a plain state machine over the key driver; the dialog
// binds it and runs the key operation on a worker thread.
//
// The exchange keeps the two halves of the elevation contract: the signing-in
// side writes the server's options and shows the start card, then runs the
// elevated action ("ContinueRegistration"/"ContinueAssertion"), which shows
// the wizard and leaves the response document; the signing-in side reads it
// and removes both files. The files live in this user's private exchange
// folder (mode 0700), never in a shared one.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity/fido2_client.h"
#include "common/identity/fido2_device.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/sign_in_flow.h"
#include "platform/secure.h"

namespace cv {

enum class TFido2Mode { fmRegistration, fmAssertion };

enum class Fido2Card { StartRegistration, SelectFidoDevice, EnterPin, TouchKey, Finish };

inline constexpr std::string_view kRegistrationOptionsFile = "StartRegistration.json";
inline constexpr std::string_view kAssertionOptionsFile = "StartAssertion.json";
inline constexpr std::string_view kRegistrationResponseFile = "PublicKeyCredential.json";
inline constexpr std::string_view kAssertionResponseFile = "AssertionObject.json";
// The exit code of every exchange or action that did not end with OK.
inline constexpr std::uint32_t kFido2Failed = 11;
// The caption of the elevated side's error box.
inline constexpr std::string_view kFido2ErrorCaption = "Corvane 18";

std::string_view OptionsFileName(TFido2Mode mode) noexcept;
std::string_view ResponseFileName(TFido2Mode mode) noexcept;

// A response document as written: UTF-8 with a byte-order mark. Reading
// takes the mark off again; text without it is read as it is.
void WriteResponseDocument(const std::filesystem::path& file, std::string_view text);
std::string ReadResponseDocument(const std::filesystem::path& file);

// One button of the device card.
struct Fido2KeyButton {
    std::string caption;  // the key's product
    std::string note;     // its device path
    std::size_t index;    // in the device list
};

class Fido2KeyWizard {
  public:
    Fido2KeyWizard(TFido2Mode mode, std::filesystem::path folder,
                   FidoDriver& driver = SystemFidoDriver());
    ~Fido2KeyWizard();
    Fido2KeyWizard(const Fido2KeyWizard&) = delete;
    Fido2KeyWizard& operator=(const Fido2KeyWizard&) = delete;

    TFido2Mode Mode() const noexcept { return mode_; }
    // Reads the options file and fills the start card's texts; raises
    // Exception with the reason when the file is missing or not understood.
    void LoadOptions();
    const std::string& Title() const noexcept { return title_; }
    const std::string& Text() const noexcept { return text_; }
    const std::string& ServerLine() const noexcept { return serverLine_; }
    // Empty in sign-in: the card hides it.
    const std::string& UserLine() const noexcept { return userLine_; }

    Fido2Card Card() const noexcept { return card_; }
    void ShowCard(Fido2Card card) noexcept { card_ = card; }

    // Lists the attached keys again: FIDO2 keys only, platform authenticators
    // left out; the key at index 0 is selected when it got a button.
    void RefreshDevices();
    const std::vector<Fido2KeyButton>& Buttons() const noexcept { return buttons_; }
    std::optional<std::size_t> Selection() const noexcept { return selected_; }
    // A device button: selects its key (the caller then acts as Next).
    void Select(std::size_t index);
    const TFidoDevice* SelectedDevice() const;

    enum class Step {
        None,         // nothing to do (Next is disabled)
        ShowError,    // ErrorText() as a message; the card stays
        FocusPin,     // the PIN card shows and wants the PIN
        StartWorker,  // the touch card shows: run RunKey on a worker
        CloseOk,      // the dialog closes with OK
    };
    Step Next();
    bool NextEnabled() const;
    const std::string& NextCaption() const noexcept { return nextCaption_; }
    const std::string& ErrorText() const noexcept { return errorText_; }

    // The PIN field's text; wiped once the key was asked.
    void SetPin(std::string_view pin);
    bool PinEmpty() const noexcept { return pin_.empty(); }
    bool Working() const noexcept { return working_.load(); }

    // The worker's part: asks the selected key with the PIN. Touches only the
    // authenticator and the key, never what the interface reads.
    void RunKey();
    // From the interface thread while RunKey waits: the key stops waiting.
    void CancelKey() noexcept;
    // Back on the interface thread after RunKey: writes the response file or
    // fills the finish card. True when the dialog closes with OK at once (a
    // sign-in that succeeded); otherwise the finish card shows.
    bool Completed();
    bool Succeeded() const noexcept { return succeeded_; }
    const std::string& FinishTitle() const noexcept { return finishTitle_; }
    const std::string& FinishText() const noexcept { return finishText_; }

    std::filesystem::path OptionsFile() const { return folder_ / OptionsFileName(mode_); }
    std::filesystem::path ResponseFile() const { return folder_ / ResponseFileName(mode_); }

  private:
    TFido2Mode mode_;
    std::filesystem::path folder_;
    FidoDriver& driver_;
    TFido2ClientAuthenticator authenticator_;
    std::vector<std::unique_ptr<TFidoDevice>> devices_;
    std::vector<Fido2KeyButton> buttons_;
    std::optional<std::size_t> selected_;
    Fido2Card card_ = Fido2Card::StartRegistration;
    std::string title_;
    std::string text_;
    std::string serverLine_;
    std::string userLine_;
    std::string nextCaption_ = ConsoleText("fidoNext");
    std::string errorText_;
    std::string finishTitle_;
    std::string finishText_;
    SecureString pin_;
    std::atomic<bool> working_{false};
    bool keyAnswered_ = false;
    bool succeeded_ = false;
    bool finishOk_ = false;
};

// What the dialog does for the exchange.
class Fido2WizardView {
  public:
    virtual ~Fido2WizardView() = default;
    // The start card alone, modal; true on OK.
    virtual bool ShowStartPage(Fido2KeyWizard& wizard) = 0;
    // The wizard from the device card on, modal; true when it ended with OK.
    virtual bool ShowWizard(Fido2KeyWizard& wizard) = 0;
    // An error box with the caption kFido2ErrorCaption.
    virtual void ShowError(const std::string& text) = 0;
};

// Both halves of the exchange. The sign-in calls the Run side; the
// elevated action (RunElevated, installed by the program) calls Continue.
class Fido2Exchange final : public SecurityKeyWizard, public ElevatedActions {
  public:
    // folder empty: ElevationExchangeFolder() at each exchange.
    Fido2Exchange(Fido2WizardView& view, std::filesystem::path folder = {},
                  FidoDriver& driver = SystemFidoDriver());

    std::optional<std::string> RunFido2Registration(std::span<const std::uint8_t> options) override;
    std::optional<std::string> RunFido2Assertion(std::span<const std::uint8_t> options) override;
    // The exit code form: 0 with the response text, else 11.
    std::uint32_t RunFido2(TFido2Mode mode, std::span<const std::uint8_t> options,
                           std::string& response);

    std::uint32_t ContinueFido2Registration() override;
    std::uint32_t ContinueFido2Assertion() override;
    std::uint32_t ContinueFido2(TFido2Mode mode);

  private:
    std::filesystem::path Folder() const;

    Fido2WizardView& view_;
    std::filesystem::path folder_;
    FidoDriver& driver_;
};

}  // namespace cv
