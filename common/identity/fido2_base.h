#pragma once
// What every FIDO2 class shares: the exception classes, the result check that
// every libfido2 call goes through, and owning handles for the library's
// objects (each freed by its own call, whatever path leaves the scope).

#include <fido.h>
#include <fido/eddsa.h>
#include <fido/es256.h>
#include <fido/es384.h>
#include <fido/rs256.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/exceptions.h"

namespace cv {

class EFidoBaseException : public Exception {
  public:
    explicit EFidoBaseException(const std::string& message) : Exception(message) {}
};
// Creating a libfido2 object failed.
class EFidoAllocException : public EFidoBaseException {
  public:
    explicit EFidoAllocException(const std::string& message) : EFidoBaseException(message) {}
};
// A required value is missing or not allowed.
class EFidoPropertyException : public EFidoBaseException {
  public:
    explicit EFidoPropertyException(const std::string& message) : EFidoBaseException(message) {}
};
// A libfido2 result other than FIDO_OK, with the library's text for it.
class EFidoException : public EFidoBaseException {
  public:
    explicit EFidoException(int errCode);
    int ErrCode() const noexcept { return errCode_; }

  private:
    int errCode_;
};

// Attestation formats and their names: "packed", "fido-u2f", "tpm", "none".
enum class TFidoCredentialFmt { fmFido2, fmU2F, fmTPM, fmNone };
const char* FidoFormatName(TFidoCredentialFmt fmt) noexcept;
// Any other name is fmNone.
TFidoCredentialFmt FidoFormatFromName(std::string_view name) noexcept;

// Nothing for FIDO_OK; EFidoException for any other result.
void CheckFidoResult(int code);
// The library's text for a result.
std::string FidoErrorText(int code);

// Initialises libfido2 once per process; every class calls it before its first call.
void EnsureFidoInit();

template <class T, void (*Free)(T**)>
struct FidoFree {
    void operator()(T* handle) const noexcept { Free(&handle); }
};

using FidoDevPtr = std::unique_ptr<fido_dev_t, FidoFree<fido_dev_t, fido_dev_free>>;
using FidoCredPtr = std::unique_ptr<fido_cred_t, FidoFree<fido_cred_t, fido_cred_free>>;
using FidoAssertPtr = std::unique_ptr<fido_assert_t, FidoFree<fido_assert_t, fido_assert_free>>;
using FidoCborInfoPtr =
    std::unique_ptr<fido_cbor_info_t, FidoFree<fido_cbor_info_t, fido_cbor_info_free>>;
using Es256PkPtr = std::unique_ptr<es256_pk_t, FidoFree<es256_pk_t, es256_pk_free>>;
using Es384PkPtr = std::unique_ptr<es384_pk_t, FidoFree<es384_pk_t, es384_pk_free>>;
using EddsaPkPtr = std::unique_ptr<eddsa_pk_t, FidoFree<eddsa_pk_t, eddsa_pk_free>>;
using Rs256PkPtr = std::unique_ptr<rs256_pk_t, FidoFree<rs256_pk_t, rs256_pk_free>>;

// A device-info list knows its capacity only at the call that frees it.
class FidoDevInfoList {
  public:
    explicit FidoDevInfoList(std::size_t capacity)
        : list_(fido_dev_info_new(capacity)), capacity_(capacity) {}
    ~FidoDevInfoList() {
        if (list_ != nullptr) {
            fido_dev_info_free(&list_, capacity_);
        }
    }
    FidoDevInfoList(const FidoDevInfoList&) = delete;
    FidoDevInfoList& operator=(const FidoDevInfoList&) = delete;
    fido_dev_info_t* get() const noexcept { return list_; }

  private:
    fido_dev_info_t* list_;
    std::size_t capacity_;
};

}  // namespace cv
