#pragma once
// The policy requests: replace the server's default policy (the rights mask
// and password rules for database users) and the client security-policy
// container, and hand the container to clients sealed with their token.
//
// The live container is never changed in place: a new one replaces it, and
// a client's copy is sealed with the client's token, so no other reader
// ever sees that token or a container half replaced.

#include <span>
#include <string_view>

#include "platform/secure.h"

namespace cv {

class RequestCommit;
class SettingsChanges;

class HandlerKit;
class TCRVUserObject;
class TRequestDispatcher;
struct HandlerEnv;

class PolicyHandlers {
  public:
    // Both must outlive the object.
    PolicyHandlers(HandlerEnv& env, HandlerKit& kit) : env_(env), kit_(kit) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // Loads the default policy (made when there is none) from the XML form
    // and raises taServerPolicyModified. The caller holds the storage lock
    // exclusively.
    void SetDefaultPolicy(const TCRVUserObject* actor, std::string_view xml,
                          SettingsChanges& changes);
    // Makes the container's stream form the live container and writes its
    // file; empty data changes nothing. A form that cannot be read raises
    // and leaves the live container.
    void SetLocalPolicy(std::span<const std::uint8_t> data, RequestCommit& commit);
    // The live container's stream form, sealed with the token.
    SecureBytes SendLocalPolicy(std::string_view token) const;

  private:
    HandlerEnv& env_;
    HandlerKit& kit_;
};

}  // namespace cv
