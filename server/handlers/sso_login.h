#pragma once
// Windows single sign-on: the first step names the account and hands the
// client's first token to a new authenticator; continuing steps carry the
// further tokens until the exchange is finished, and only then is the
// account bound to the connection as signed in.

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace cv {

class GssLayer;
class TSignIn;
class TCVContext;
struct TCSDataPacket;

struct SsoLoginOptions {
    // The security library; null: the system's.
    GssLayer* gssLayer = nullptr;
};

class SsoLogin {
  public:
    // The sign-in must outlive this one.
    explicit SsoLogin(TSignIn& signIn, SsoLoginOptions options = {});

    // Requests 0x18611, 0x18613, 0x18615. Sends the reply; closes the
    // connection on failure. True when the exchange was started.
    bool StartSspiLogin(TCVContext& context, TCSDataPacket& packet);
    // Requests 0x18612, 0x18614, 0x18616. Sends the reply (49 while the
    // exchange goes on); closes the connection on failure. True when the
    // exchange continues or the user is signed in.
    bool ContinueSspiLogin(TCVContext& context, TCSDataPacket& packet);

    // NetBIOS domains of Kerberos realms for the SAM-name comparison of the
    // exchanges started from now on (realm -> domain).
    void SetRealmDomains(std::map<std::string, std::string> realmDomains);

  private:
    using RealmDomains = std::map<std::string, std::string>;

    TSignIn& signIn_;
    SsoLoginOptions options_;
    std::atomic<std::shared_ptr<const RealmDomains>> realmDomains_;
};

}  // namespace cv
