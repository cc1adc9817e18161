/*
 * Keeps one process-wide authenticator factory and relying-party identifier behind a single mutex,
 * and makes a new authenticator on each request.
 */
#include "common/model/fido2_authenticator.h"

#include <mutex>
#include <utility>

#include "platform/exceptions.h"
#include "platform/host_info.h"

namespace cv {

namespace {

constexpr std::size_t kMaxRelyingPartyId = 260;
constexpr std::string_view kUnavailable = "Passkeys are not available on this server.";

struct Registry {
    std::mutex lock;
    TFido2AuthenticatorFactory factory;
    std::string relyingPartyId;
};

Registry& TheRegistry() {
    // Built on the first call, so a setter may run even during another file's static
    // initialisation.
    static Registry registry;
    return registry;
}

}  // namespace

void SetFido2AuthenticatorFactory(TFido2AuthenticatorFactory factory) {
    Registry& r = TheRegistry();
    const std::lock_guard guard(r.lock);
    r.factory = std::move(factory);
}

std::unique_ptr<Fido2Ceremonies> NewFido2Authenticator() {
    TFido2AuthenticatorFactory factory;
    {
        Registry& r = TheRegistry();
        const std::lock_guard guard(r.lock);
        // Copied so the factory runs without the lock; one that calls Fido2RelyingPartyId would
        // otherwise deadlock on this non-recursive mutex.
        factory = r.factory;
    }
    if (factory) {
        if (auto authenticator = factory()) {
            return authenticator;
        }
    }
    throw Exception(std::string(kUnavailable));
}

void SetFido2RelyingPartyId(std::string_view id) {
    Registry& r = TheRegistry();
    const std::lock_guard guard(r.lock);
    // Longer text is cut, not refused; an empty identifier brings back the host name fallback.
    r.relyingPartyId = id.substr(0, kMaxRelyingPartyId);
}

std::string Fido2RelyingPartyId() {
    {
        Registry& r = TheRegistry();
        const std::lock_guard guard(r.lock);
        if (!r.relyingPartyId.empty()) {
            return r.relyingPartyId;
        }
    }
    // Looked up after the lock is released, so a slow lookup holds up nobody else.
    return FullyQualifiedDnsName().substr(0, kMaxRelyingPartyId);
}

}  // namespace cv
