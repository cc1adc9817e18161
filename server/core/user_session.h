#pragma once
// The account a connection is signed in as. All sessions of one account share
// its TCRVUserObject; the fields that describe the latest sign-in (Connected,
// CurrentIP, ControlPanel, Key, AuthType, FailedAttempts, CurrentFiles) are
// read and written under the account's own monitor, since connection threads
// of several sessions reach them at once.

#include <memory>
#include <string>
#include <string_view>

#include "common/model/users.h"
#include "server/core/cv_context.h"

namespace cv {

class TUserSession final : public SessionAccount {
  public:
    explicit TUserSession(std::shared_ptr<TCRVUserObject> user);

    std::string ID() const override;
    std::string Name() const override;
    bool Disabled() const override;
    bool IsAdmin() const override;
    bool HasOpenDatabase(std::string_view name) const override;
    void Disconnected() override;

    const std::shared_ptr<TCRVUserObject>& User() const noexcept { return user_; }

  private:
    std::shared_ptr<TCRVUserObject> user_;
};

// The account the context is signed in as; null when none is bound.
std::shared_ptr<TCRVUserObject> SessionUser(const TCVContext& context);

}  // namespace cv
