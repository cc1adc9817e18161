/*
 * Presents a shared account object as the identity of one connection. Each query locks the account
 * and returns a copy or a flag, so nothing that points into the account outlives the lock.
 */
#include "server/core/user_session.h"

#include <algorithm>
#include <mutex>

#include "platform/text.h"

namespace cv {

TUserSession::TUserSession(std::shared_ptr<TCRVUserObject> user) : user_(std::move(user)) {
    if (!user_) {
        throw Exception("A session needs an account.");
    }
}

std::string TUserSession::ID() const {
    const std::lock_guard lock(*user_);
    return user_->ID();
}

std::string TUserSession::Name() const {
    const std::lock_guard lock(*user_);
    return user_->Name();
}

bool TUserSession::Disabled() const {
    const std::lock_guard lock(*user_);
    return user_->Disabled();
}

bool TUserSession::IsAdmin() const {
    const std::lock_guard lock(*user_);
    return user_->IsAdmin();
}

bool TUserSession::HasOpenDatabase(std::string_view name) const {
    const std::lock_guard lock(*user_);
    const auto& files = user_->CurrentFiles();
    // Lines are "name=time of the download".
    return std::any_of(files.begin(), files.end(), [&](const std::string& file) {
        const std::string_view line(file);
        // "Sales=10:15" compares as "Sales"; a line without "=" is compared whole, since substr
        // then takes everything.
        return SameText(line.substr(0, line.find('=')), name);
    });
}

void TUserSession::Disconnected() {
    const std::lock_guard lock(*user_);
    user_->SetConnected(false);
    user_->CurrentFiles().clear();
}

std::shared_ptr<TCRVUserObject> SessionUser(const TCVContext& context) {
    const auto client = context.Client();
    // The cast gives null both for a context without a client and for a client of another
    // SessionAccount type.
    const auto* session = dynamic_cast<const TUserSession*>(client.get());
    return session != nullptr ? session->User() : nullptr;
}

}  // namespace cv
