#pragma once
// The password check of accounts whose password the domain verifies: the
// password is used to obtain a Kerberos ticket for the user from the realm's
// KDC, and that ticket is then verified with the server's own keytab, so a
// forged KDC answer cannot pass.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace cv {

class TcvNTLMAuthenticator {
  public:
    // `package` is the single sign-on package index (0 "NTLM", 1 "Negotiate",
    // 2 "Kerberos"); another value raises the text for error 87. The check
    // itself always speaks Kerberos: no other package can verify a password
    // without the domain's help.
    explicit TcvNTLMAuthenticator(int package);

    int SSPIPackage() const noexcept { return package_; }
    // The service principal whose key verifies the tickets, "SERVICE/host" or
    // "SERVICE/host@REALM"; empty: any key of the keytab.
    const std::string& Target() const noexcept { return target_; }
    void SetTarget(std::string target) { target_ = std::move(target); }
    // The keytab with the service's keys; empty: the library's default
    // (KRB5_KTNAME, else the system keytab).
    void SetKeytab(std::filesystem::path keytab) { keytab_ = std::move(keytab); }
    // NetBIOS domains of realms (realm -> domain), as for the single sign-on
    // name check; used backwards to find the realm of a domain.
    void SetRealmDomains(std::map<std::string, std::string> realmDomains) {
        realmDomains_ = std::move(realmDomains);
    }

    // True when the realm accepts the password for the user. The domain is a
    // NetBIOS domain or a realm, empty for the default realm; a user of the
    // form "name@realm" brings its own realm. An empty user or password is
    // false without asking anyone. The reason of a false result goes to
    // lastError when given. Safe to call from several threads at once.
    bool checkWindowsAccount(std::string_view domain, std::string_view user,
                             std::string_view password, std::string* lastError = nullptr) const;

  private:
    int package_;
    std::string target_;
    std::filesystem::path keytab_;
    std::map<std::string, std::string> realmDomains_;
};

}  // namespace cv
