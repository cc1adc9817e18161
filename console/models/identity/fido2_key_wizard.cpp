/*
 * Drives a security-key ceremony as a state machine over cards, and carries it across an elevated
 * helper through files in one folder. RunFido2 writes the options, shows the start card, runs the
 * elevated action and reads the response; ContinueFido2 is what that action runs, with its own
 * wizard over the same folder. Within a wizard the order is LoadOptions, RefreshDevices, Next
 * until it returns StartWorker, RunKey on the worker, then Completed. The selected device, the PIN
 * and the keyAnswered_ flag are the state these steps hand to each other.
 */
#include "console/models/identity/fido2_key_wizard.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "console/models/shell/elevation.h"
#include "platform/exceptions.h"

namespace cv {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Throws when the file cannot be opened; an empty file gives an empty vector, which is left to the
// caller to judge.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw Exception(ConsoleTextWith("fileCannotOpen", file.string()));
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check flushes the buffered bytes, so a write that fails only at the
    // flush, such as on a full disk, is still reported.
    out.close();
    if (!out) {
        throw Exception(ConsoleTextWith("fileCannotWrite", file.string()));
    }
}

// The error_code overload keeps this from throwing, which the cleanup in RunFido2 relies on as it
// runs outside the try block. A file that does not exist is no error either.
void RemoveQuietly(const std::filesystem::path& file) noexcept {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace

std::string_view OptionsFileName(TFido2Mode mode) noexcept {
    return mode == TFido2Mode::fmRegistration ? kRegistrationOptionsFile : kAssertionOptionsFile;
}

std::string_view ResponseFileName(TFido2Mode mode) noexcept {
    return mode == TFido2Mode::fmRegistration ? kRegistrationResponseFile : kAssertionResponseFile;
}

void WriteResponseDocument(const std::filesystem::path& file, std::string_view text) {
    WriteBytes(file, std::string(kBom) + std::string(text));
}

std::string ReadResponseDocument(const std::filesystem::path& file) {
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    std::string text(bytes.begin(), bytes.end());
    // Only a complete three-byte mark is taken off: five bytes made of the mark and "{}" come back
    // as "{}", and a plain "{}" stays as it is.
    if (text.starts_with(kBom)) {
        text.erase(0, kBom.size());
    }
    return text;
}

Fido2KeyWizard::Fido2KeyWizard(TFido2Mode mode, std::filesystem::path folder, FidoDriver& driver)
    : mode_(mode), folder_(std::move(folder)), driver_(driver) {}

Fido2KeyWizard::~Fido2KeyWizard() = default;

// The server and user lines come from what the authenticator parsed, so they are set only after a
// successful load. The later key calls work on the options loaded here, so this has to come before
// RunKey.
void Fido2KeyWizard::LoadOptions() {
    const bool registration = mode_ == TFido2Mode::fmRegistration;
    title_ = ConsoleText(registration ? "fidoRegistrationTitle" : "fidoAssertionTitle");
    text_ = ConsoleText(registration ? "fidoRegistrationText" : "fidoAssertionText");
    const std::vector<std::uint8_t> options = ReadBytes(OptionsFile());
    const bool loaded = registration ? authenticator_.LoadCredentialCreationOptions(options)
                                     : authenticator_.LoadAssertionOptions(options);
    if (!loaded) {
        throw Exception(authenticator_.LastErrorText());
    }
    serverLine_ = ConsoleTextWith("fidoServerLine", authenticator_.RelyingPartyId());
    userLine_ = registration ? ConsoleTextWith("fidoUserLine", authenticator_.DisplayName() + " (" +
                                                                   authenticator_.UserName() + ")")
                             : std::string();
}

// The selection is dropped before the device list is replaced, because it is an index into that
// list. A button keeps the device's index rather than its own position: with a platform
// authenticator at 0 and keys at 1 and 2, the two buttons carry 1 and 2 and nothing is selected.
void Fido2KeyWizard::RefreshDevices() {
    buttons_.clear();
    selected_.reset();
    devices_ = TFidoDevice::DevList(driver_);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const TFidoDevice& device = *devices_[i];
        if (!device.IsFido2() || device.IsWinHello()) {
            continue;
        }
        buttons_.push_back({device.ProductInfo(), device.USBPath(), i});
        if (i == 0) {
            selected_ = 0;
        }
    }
}

// Takes an index into the device list, as stored in Fido2KeyButton::index, not a position among
// the buttons. An index out of range leaves the selection unchanged.
void Fido2KeyWizard::Select(std::size_t index) {
    if (index < devices_.size()) {
        selected_ = index;
    }
}

// The pointer belongs to devices_ and is valid only until the next RefreshDevices.
const TFidoDevice* Fido2KeyWizard::SelectedDevice() const {
    return selected_ ? devices_.at(*selected_).get() : nullptr;
}

Fido2KeyWizard::Step Fido2KeyWizard::Next() {
    // The device card is let through although Next is disabled there without a selection, so that
    // the case below can answer with an error text instead of silence.
    if (!NextEnabled() && card_ != Fido2Card::SelectFidoDevice) {
        return Step::None;
    }
    switch (card_) {
        case Fido2Card::SelectFidoDevice: {
            if (!selected_) {
                errorText_ = ConsoleText("fidoNoDevice");
                return Step::ShowError;
            }
            TFidoDevice& device = *devices_.at(*selected_);
            card_ = Fido2Card::EnterPin;
            // The PIN card stays only if all three hold: the options demand user verification, the
            // key supports a PIN and one is set on it. Otherwise the same call moves on to the
            // touch card and starts the worker.
            if (authenticator_.UserVerification() == FIDO_OPT_TRUE && device.SupportPin() &&
                device.HasPin()) {
                return Step::FocusPin;
            }
            // No PIN is asked for: the PIN card passes straight on.
            pin_.clear();
            card_ = Fido2Card::TouchKey;
            // Set before the worker is started, so that CancelKey already reaches the key when the
            // user cancels at once; Completed clears it.
            working_ = true;
            return Step::StartWorker;
        }
        case Fido2Card::EnterPin:
            card_ = Fido2Card::TouchKey;
            working_ = true;
            return Step::StartWorker;
        case Fido2Card::StartRegistration:
            return Step::CloseOk;
        case Fido2Card::Finish:
            return finishOk_ ? Step::CloseOk : Step::None;
        case Fido2Card::TouchKey:
            break;
    }
    return Step::None;
}

bool Fido2KeyWizard::NextEnabled() const {
    switch (card_) {
        case Fido2Card::SelectFidoDevice:
            return selected_.has_value();
        case Fido2Card::EnterPin:
            return !pin_.empty();
        case Fido2Card::TouchKey:
            return false;
        case Fido2Card::Finish:
            return finishOk_;
        case Fido2Card::StartRegistration:
            return true;
    }
    return false;
}

void Fido2KeyWizard::SetPin(std::string_view pin) {
    pin_.assign(pin.begin(), pin.end());
}

// Leaves its outcome in keyAnswered_ instead of throwing. That covers a missing selection too, as
// value() throws inside the try block.
void Fido2KeyWizard::RunKey() {
    keyAnswered_ = false;
    try {
        TFidoDevice& device = *devices_.at(selected_.value());
        const std::string_view pin(pin_.data(), pin_.size());
        keyAnswered_ = mode_ == TFido2Mode::fmRegistration
                           ? authenticator_.CreateCredential(device, pin)
                           : authenticator_.CreateAssertion(device, pin);
    } catch (const std::exception&) {
        keyAnswered_ = false;
    }
    // The PIN serves a single attempt, answered or not. The view passed to the authenticator
    // points into this buffer, so it can be emptied only after the call has returned.
    pin_.clear();
    pin_.shrink_to_fit();
}

void Fido2KeyWizard::CancelKey() noexcept {
    try {
        if (working_ && selected_) {
            devices_.at(*selected_)->Cancel();
        }
    } catch (const std::exception&) {
        // A key that is gone has nothing left to cancel.
    }
}

// Call it only once RunKey has returned: keyAnswered_ is a plain bool written on the worker, with
// nothing here to guard it.
bool Fido2KeyWizard::Completed() {
    working_ = false;
    const bool registration = mode_ == TFido2Mode::fmRegistration;
    std::string error = authenticator_.LastErrorText();
    succeeded_ = false;
    if (keyAnswered_) {
        try {
            const std::string response = registration ? authenticator_.GetPublicKeyCredential()
                                                      : authenticator_.GetAssertionObject();
            // An answer from the key is not yet success: an empty response document or a failed
            // file write also ends on the failure card, with the exception's text as the reason.
            if (response.empty()) {
                throw Exception(authenticator_.LastErrorText());
            }
            WriteResponseDocument(ResponseFile(), response);
            succeeded_ = true;
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    if (error.empty()) {
        error = ConsoleText("fidoNoAnswer");
    }
    // A successful sign-in returns without touching the card, while a registration goes on to a
    // finish card that tells the user where the passkey is stored.
    if (succeeded_ && !registration) {
        return true;
    }
    if (succeeded_) {
        const TFidoDevice* device = SelectedDevice();
        finishTitle_ = ConsoleText("fidoCreated");
        finishText_ = ConsoleTextWith("fidoStoredOn", authenticator_.RelyingPartyId()) +
                      (device != nullptr ? device->ProductInfo() : std::string()) + ".\n\n" +
                      ConsoleText("fidoSendKey");
        nextCaption_ = ConsoleText("OK");
        finishOk_ = true;
    } else {
        finishTitle_ = ConsoleText(registration ? "fidoCreateFailed" : "fidoAssertionFailed");
        finishText_ = error;
        finishOk_ = false;
    }
    card_ = Fido2Card::Finish;
    return false;
}

Fido2Exchange::Fido2Exchange(Fido2WizardView& view, std::filesystem::path folder,
                             FidoDriver& driver)
    : view_(view), folder_(std::move(folder)), driver_(driver) {}

// Resolved on each call when no folder was given. Both halves must arrive at the same folder,
// since the options and the response pass between them only as files there.
std::filesystem::path Fido2Exchange::Folder() const {
    return folder_.empty() ? ElevationExchangeFolder() : folder_;
}

std::optional<std::string> Fido2Exchange::RunFido2Registration(
    std::span<const std::uint8_t> options) {
    std::string response;
    if (RunFido2(TFido2Mode::fmRegistration, options, response) != kElevateSuccess) {
        return std::nullopt;
    }
    return response;
}

std::optional<std::string> Fido2Exchange::RunFido2Assertion(std::span<const std::uint8_t> options) {
    std::string response;
    if (RunFido2(TFido2Mode::fmAssertion, options, response) != kElevateSuccess) {
        return std::nullopt;
    }
    return response;
}

// The code starts as failed and turns to success only after the response has been read. A declined
// start card, any other exit code of the elevated action and an exception therefore all give
// kFido2Failed, with response left as the caller passed it.
std::uint32_t Fido2Exchange::RunFido2(TFido2Mode mode, std::span<const std::uint8_t> options,
                                      std::string& response) {
    std::filesystem::path optionsFile;
    std::filesystem::path responseFile;
    std::uint32_t code = kFido2Failed;
    try {
        const std::filesystem::path folder = Folder();
        optionsFile = folder / OptionsFileName(mode);
        responseFile = folder / ResponseFileName(mode);
        // A response left by an earlier exchange must never be taken for this one.
        RemoveQuietly(responseFile);
        WriteBytes(optionsFile,
                   std::string_view(reinterpret_cast<const char*>(options.data()), options.size()));
        Fido2KeyWizard wizard(mode, folder, driver_);
        // Reads back the options file just written, so options that cannot be parsed end the
        // exchange before the start card or the elevated action appears.
        wizard.LoadOptions();
        wizard.ShowCard(Fido2Card::StartRegistration);
        if (view_.ShowStartPage(wizard)) {
            const std::uint32_t elevated = RunElevated(
                mode == TFido2Mode::fmRegistration ? "ContinueRegistration" : "ContinueAssertion");
            if (elevated == kElevateSuccess) {
                response = ReadResponseDocument(responseFile);
                code = kElevateSuccess;
            }
        }
    } catch (const std::exception&) {
        code = kFido2Failed;
    }
    // Runs on every outcome, after the catch, so neither file outlives the exchange. An empty path
    // means the folder was never resolved and there is nothing to remove.
    if (!optionsFile.empty()) {
        RemoveQuietly(responseFile);
        RemoveQuietly(optionsFile);
    }
    return code;
}

std::uint32_t Fido2Exchange::ContinueFido2Registration() {
    return ContinueFido2(TFido2Mode::fmRegistration);
}

std::uint32_t Fido2Exchange::ContinueFido2Assertion() {
    return ContinueFido2(TFido2Mode::fmAssertion);
}

// A wizard closed without OK and an exception give the same exit code; only the exception also
// shows an error box.
std::uint32_t Fido2Exchange::ContinueFido2(TFido2Mode mode) {
    try {
        Fido2KeyWizard wizard(mode, Folder(), driver_);
        wizard.LoadOptions();
        wizard.ShowCard(Fido2Card::SelectFidoDevice);
        wizard.RefreshDevices();
        return view_.ShowWizard(wizard) ? kElevateSuccess : kFido2Failed;
    } catch (const std::exception& e) {
        view_.ShowError(e.what());
        return kFido2Failed;
    }
}

}  // namespace cv
