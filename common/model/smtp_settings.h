#pragma once
// The mail server the server's mail sender uses.

#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "common/passfile/properties.h"
#include "platform/secure.h"

namespace cv {

class TSMTPSettings : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // Adds the child "SMTPSettings": the texts when not empty, the numbers
    // when greater than 0, UseSSL as "true" when set. The password is written
    // too: views that leave the server must use another writer.
    void SaveToXML(pugi::xml_node node) const;
    // From the child "SMTPSettings" when there is one (else nothing changes):
    // texts empty, numbers 0 and UseSSL false when missing, except the port,
    // which keeps its value. A number that does not convert raises
    // EConvertError; the values read before it stay set.
    void LoadFromXML(const pugi::xml_node& node);

    const std::string& SMTPServer() const noexcept { return FSMTPServer; }
    void SetSMTPServer(std::string_view value) { FSMTPServer = value; }
    std::int32_t SMTPPort() const noexcept { return FSMTPPort; }
    void SetSMTPPort(std::int32_t value) noexcept { FSMTPPort = value; }
    const std::string& SMTPAccount() const noexcept { return FSMTPAccount; }
    void SetSMTPAccount(std::string_view value) { FSMTPAccount = value; }
    std::string_view SMTPPassword() const noexcept { return FSMTPPassword; }
    void SetSMTPPassword(std::string_view value) {
        FSMTPPassword.assign(value.begin(), value.end());
    }
    const std::string& SenderEMail() const noexcept { return FSenderEMail; }
    void SetSenderEMail(std::string_view value) { FSenderEMail = value; }
    const std::string& SenderName() const noexcept { return FSenderName; }
    void SetSenderName(std::string_view value) { FSenderName = value; }
    // 0 no sign-in, otherwise sign in.
    std::int32_t AuthenticationType() const noexcept { return FAuthenticationType; }
    void SetAuthenticationType(std::int32_t value) noexcept { FAuthenticationType = value; }
    bool UseSSL() const noexcept { return FUseSSL; }
    void SetUseSSL(bool value) noexcept { FUseSSL = value; }
    // 0 no TLS, 1 implicit, 2 required, 3 explicit.
    std::int32_t UseTLS() const noexcept { return FUseTLS; }
    void SetUseTLS(std::int32_t value) noexcept { FUseTLS = value; }
    std::int32_t SSLVersion() const noexcept { return FSSLVersion; }
    void SetSSLVersion(std::int32_t value) noexcept { FSSLVersion = value; }

  private:
    std::string FSMTPServer;
    std::int32_t FSMTPPort = 0;
    std::string FSMTPAccount;
    SecureString FSMTPPassword;
    std::string FSenderEMail;
    std::string FSenderName;
    std::int32_t FAuthenticationType = 0;
    bool FUseSSL = false;
    std::int32_t FUseTLS = 0;
    std::int32_t FSSLVersion = 0;
};

}  // namespace cv
