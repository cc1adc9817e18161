/*
 * Turns libfido2 result codes into exceptions with readable text, maps attestation formats to and
 * from their names, and runs the library's one-time initialisation.
 */
#include "common/identity/fido2_base.h"

#include <mutex>

namespace cv {

EFidoException::EFidoException(int errCode)
    : EFidoBaseException(FidoErrorText(errCode)), errCode_(errCode) {}

void CheckFidoResult(int code) {
    if (code != FIDO_OK) {
        throw EFidoException(code);
    }
}

std::string FidoErrorText(int code) {
    const char* text = fido_strerr(code);
    return text != nullptr ? text : "unknown error";
}

const char* FidoFormatName(TFidoCredentialFmt fmt) noexcept {
    switch (fmt) {
        case TFidoCredentialFmt::fmFido2:
            return "packed";
        case TFidoCredentialFmt::fmU2F:
            return "fido-u2f";
        case TFidoCredentialFmt::fmTPM:
            return "tpm";
        // Leaves the switch for the shared return, which also covers a value outside the enum.
        case TFidoCredentialFmt::fmNone:
            break;
    }
    return "none";
}

// The match is exact and case-sensitive: "Packed" gives fmNone.
TFidoCredentialFmt FidoFormatFromName(std::string_view name) noexcept {
    if (name == "packed") {
        return TFidoCredentialFmt::fmFido2;
    }
    if (name == "fido-u2f") {
        return TFidoCredentialFmt::fmU2F;
    }
    if (name == "tpm") {
        return TFidoCredentialFmt::fmTPM;
    }
    return TFidoCredentialFmt::fmNone;
}

void EnsureFidoInit() {
    static std::once_flag once;
    // Threads arriving during the first call wait until it finishes, so none goes on with the
    // library half initialised.
    std::call_once(once, [] { fido_init(0); });
}

}  // namespace cv
