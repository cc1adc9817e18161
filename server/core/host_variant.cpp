/*
 * Supplies the two host variants as stateless objects. Each is a function-local static, so its
 * construction is thread-safe and callers may keep the reference while the program runs.
 */
#include "server/core/host_variant.h"

#include "server/core/server_settings.h"

namespace cv {

namespace {

class ServiceVariant final : public HostVariant {
  public:
    std::string SingleSignOnTarget(ComputerNameKind kind, int port) const override {
        // An empty name means no registered target to offer, so the "HOST/" form stands in.
        std::string name = RegisterServiceSpn(kind, kServiceClass, port);
        return name.empty() ? GetHostServicePrincipalName(kind) : name;
    }
};

class DesktopVariant final : public HostVariant {
  public:
    std::string SingleSignOnTarget(ComputerNameKind kind, int) const override {
        return GetHostServicePrincipalName(kind);
    }
};

}  // namespace

const HostVariant& ServiceHostVariant() noexcept {
    static const ServiceVariant variant;
    return variant;
}

const HostVariant& DesktopHostVariant() noexcept {
    static const DesktopVariant variant;
    return variant;
}

}  // namespace cv
