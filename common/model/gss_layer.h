#pragma once
// The thin layer between single sign-on and the GSS-API library. The
// authenticator drives security contexts only through this interface, so its
// step rules and name checks can be tested against a scripted stand-in.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"

namespace cv {

// The security packages a single sign-on exchange can use, by their index in
// the settings.
enum class TSSPIPackage : int {
    spNTLM = 0,
    spNegotiate = 1,
    spKerberos = 2,
};

// Major and minor status of a GSS-API call. The major status keeps the
// library's bit layout: calling and routine errors in the upper 16 bits,
// supplementary information (such as "continue needed") in the lower ones.
struct GssStatus {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;

    static constexpr std::uint32_t kContinueNeeded = 0x00000001;
    static constexpr std::uint32_t kBadMech = 0x00010000;
    static constexpr std::uint32_t kNoContext = 0x00080000;
    static constexpr std::uint32_t kFailure = 0x000D0000;

    bool Failed() const noexcept { return (major & 0xFFFF0000u) != 0; }
    bool ContinueNeeded() const noexcept { return (major & kContinueNeeded) != 0; }
};

// A failed GSS-API call; the message is the library's text for both codes.
class EGSSError : public Exception {
  public:
    EGSSError(const std::string& message, GssStatus status) : Exception(message), status_(status) {}
    GssStatus Status() const noexcept { return status_; }

  private:
    GssStatus status_;
};

// Credentials and security contexts are owned by the caller and released by
// their destructors; a layer only accepts objects that it made itself.
class GssCredential {
  public:
    virtual ~GssCredential() = default;
};
class GssContext {
  public:
    virtual ~GssContext() = default;
};

enum class GssCredUsage {
    Initiate,  // client side
    Accept,    // server side
};

class GssLayer {
  public:
    virtual ~GssLayer() = default;

    // Whether the package's mechanism is installed.
    virtual GssStatus QueryPackage(TSSPIPackage package) = 0;
    // Default credentials of the process for the package's mechanism.
    virtual GssStatus AcquireCredential(TSSPIPackage package, GssCredUsage usage,
                                        std::unique_ptr<GssCredential>& credential) = 0;
    // One initiator step. `context` is empty on the first call and holds the
    // context afterwards, also when the call failed. `target` is a host-based
    // service name "service@host", or empty for none. `input` is empty on the
    // first call.
    virtual GssStatus InitSecContext(GssCredential& credential,
                                     std::unique_ptr<GssContext>& context, TSSPIPackage package,
                                     std::string_view target, std::uint32_t flags,
                                     std::span<const std::uint8_t> input,
                                     std::vector<std::uint8_t>& output) = 0;
    // One acceptor step, with the same handling of `context`.
    virtual GssStatus AcceptSecContext(GssCredential& credential,
                                       std::unique_ptr<GssContext>& context,
                                       std::span<const std::uint8_t> input,
                                       std::vector<std::uint8_t>& output) = 0;
    // The display form of the initiator's name of an established accepting
    // context: "user@REALM" for Kerberos, "DOMAIN\user" for NTLM.
    virtual GssStatus InitiatorName(const GssContext& context, std::string& name) = 0;
    // The library's text for a status.
    virtual std::string DisplayStatus(GssStatus status) = 0;
};

// Context flags the client asks for: mutual authentication, replay and
// sequence detection and confidentiality (the library's flag values).
inline constexpr std::uint32_t kGssClientContextFlags = 0x2 | 0x4 | 0x8 | 0x10;

// The layer over the system's GSS-API library (MIT Kerberos); stateless.
GssLayer& SystemGssLayer();

}  // namespace cv
