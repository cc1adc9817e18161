#pragma once
// An edit that a lost connection closed before it was saved, kept at the
// administrator's word until the console signs in again to the same server
// with the same account; then the editor opens again on it. It holds what
// the editor started from, so that the save after the reconnect is still
// compared with that copy and a change another administrator made in the
// meantime is named, not overwritten unseen. Nothing is sent on its own.

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cv {

class TCRVGroupObject;
class TCRVUserObject;

struct KeptUserEdit {
    // The copies the editor started from and the edited ones, pair by pair.
    std::vector<std::shared_ptr<TCRVUserObject>> started;
    std::vector<std::shared_ptr<TCRVUserObject>> edited;
};

struct KeptGroupEdit {
    std::shared_ptr<TCRVGroupObject> started;
    std::shared_ptr<TCRVGroupObject> edited;
    // The member list was edited: the editor opened again starts from the
    // edited list and would not see that on its own.
    bool membersChanged = false;
};

struct KeptEdit {
    // "host:port" and the account signed in when the edit was kept.
    std::string peer;
    std::string account;
    std::variant<KeptUserEdit, KeptGroupEdit> edit;

    // True for a sign-in to the same server with the same account (the
    // server compares account names without regard to case).
    bool SameSignIn(std::string_view nowPeer, std::string_view nowAccount) const;
};

}  // namespace cv
