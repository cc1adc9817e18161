/*
 * Finds two-factor device tokens by value and adds them through that same lookup, so a repeated
 * value renews its entry instead of growing the list.
 */
#include "common/model/device_tokens.h"

#include "platform/text.h"

namespace cv {

const TClassInfo& TCRVTwoFactorDeviceToken::StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TCRVTwoFactorDeviceToken>("TCRVTwoFactorDeviceToken")
            .DateTime("Created", &TCRVTwoFactorDeviceToken::FCreated)
            .String("Value", &TCRVTwoFactorDeviceToken::Value, &TCRVTwoFactorDeviceToken::SetValue)
            .String("Description", &TCRVTwoFactorDeviceToken::FDescription)
            .Build();
    return info;
}

std::shared_ptr<TCRVTwoFactorDeviceToken> TCRVTwoFactorDeviceTokens::AddToken(
    std::string_view value, std::string_view description) {
    if (value.empty()) {
        // It could never be found again, so each call would add one more.
        return nullptr;
    }
    std::shared_ptr<TCRVTwoFactorDeviceToken> token = FindToken(value);
    if (token == nullptr) {
        // The code relies on Add appending at the end: the new token is then the last item, and
        // Item gives the shared pointer to return.
        Add();
        token = Item(Count() - 1);
    }
    // A found token is rewritten as well: adding "ABC" where "abc" is stored leaves one token, now
    // spelled "ABC".
    token->SetValue(value);
    token->SetDescription(description);
    token->SetCreated(Now());
    return token;
}

std::shared_ptr<TCRVTwoFactorDeviceToken> TCRVTwoFactorDeviceTokens::FindToken(
    std::string_view value) const {
    if (value.empty()) {
        return nullptr;
    }
    for (std::size_t i = 0; i < Count(); ++i) {
        if (SameText((*this)[i].Value(), value)) {
            return Item(i);
        }
    }
    return nullptr;
}

}  // namespace cv
