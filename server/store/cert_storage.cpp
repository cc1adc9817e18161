/*
 * Describes the certificate settings container by field name, on top of its base class's
 * description.
 */
#include "server/store/cert_storage.h"

#include <string_view>

namespace cv {

const TClassInfo& TCertStorageContainer::StaticClassInfo() {
    using C = TCertStorageContainer;
    // The view points into the object's own SecureString, so this getter copies no password; it
    // must not be used after that field changes or the object goes.
    const auto get = [](SecureString C::*field) {
        return [field](const C& c) -> std::string_view { return c.*field; };
    };
    const auto set = [](SecureString C::*field) {
        return [field](C& c, std::string_view value) { (c.*field).assign(value); };
    };
    // Built once, on the first call, even when threads race for it; later calls share it.
    static const TClassInfo info =
        TClassBuilder<C>("TCertStorageContainer", TCustomSettingsContainer::StaticClassInfo())
            .Strings("CACerts", &C::CACerts)
            .Strings("ServerCerts", &C::ServerCerts)
            .String("SSLKeyFilePassword", get(&C::SSLKeyFilePassword), set(&C::SSLKeyFilePassword))
            .String("SSLKeyFilePasswordREST", get(&C::SSLKeyFilePasswordREST),
                    set(&C::SSLKeyFilePasswordREST))
            .Build();
    return info;
}

}  // namespace cv
