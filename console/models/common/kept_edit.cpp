/*
 * Lets a kept edit match a later sign-in by peer and account; an empty stored peer matches none.
 */
#include "console/models/common/kept_edit.h"

#include "platform/text.h"

namespace cv {

bool KeptEdit::SameSignIn(std::string_view nowPeer, std::string_view nowAccount) const {
    return !peer.empty() && AnsiSameText(peer, nowPeer) && AnsiSameText(account, nowAccount);
}

}  // namespace cv
