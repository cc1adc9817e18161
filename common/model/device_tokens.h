#pragma once
// The devices a user trusted at a two-factor sign-in: the second factor is
// skipped there until the token expires.

#include <memory>
#include <string>
#include <string_view>

#include "common/model/shared_collection.h"
#include "common/passfile/properties.h"
#include "platform/datetime.h"
#include "platform/secure.h"

namespace cv {

class TCRVTwoFactorDeviceToken : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // When the token was issued or last renewed.
    TDateTime Created() const noexcept { return FCreated; }
    void SetCreated(TDateTime value) noexcept { FCreated = value; }
    // The token text the client presents; it stands in for the second factor.
    std::string_view Value() const noexcept { return FValue; }
    void SetValue(std::string_view value) { FValue.assign(value.begin(), value.end()); }
    const std::string& Description() const noexcept { return FDescription; }
    void SetDescription(std::string_view value) { FDescription = value; }

  private:
    TDateTime FCreated = 0;
    SecureString FValue;
    std::string FDescription;
};

class TCRVTwoFactorDeviceTokens : public TSharedCollection<TCRVTwoFactorDeviceToken> {
  public:
    // Renews the token with this value (found without regard to ASCII case)
    // or appends a new one; then sets its value, description and Created to
    // now. An empty value adds nothing and gives null.
    std::shared_ptr<TCRVTwoFactorDeviceToken> AddToken(std::string_view value,
                                                       std::string_view description);
    // The first token whose value equals value without regard to ASCII case;
    // null for the empty value.
    std::shared_ptr<TCRVTwoFactorDeviceToken> FindToken(std::string_view value) const;
};

}  // namespace cv
