#pragma once
// The requests the user actions send, as the narrow interface their flows
// reach the server through: the Qt layer passes the implementation over the
// console's connection, the tests a scripted one. Every call raises as the
// typed calls of console/client/account_requests.h do (EServerRefused with
// the server's text, EAbort when the connection is gone).

#include <string_view>

namespace cv {

class ConsoleClient;

class UserRequests {
  public:
    virtual ~UserRequests() = default;
    virtual void AddUser(std::string_view name, std::string_view userXml) = 0;
    virtual void ModifyUser(std::string_view id, std::string_view userXml) = 0;
    virtual void DeleteUser(std::string_view id) = 0;
    virtual void DisconnectUser(std::string_view id) = 0;
    virtual void ResetTwoFactor(std::string_view id) = 0;
    virtual void SynchronizeUser(std::string_view id) = 0;
    // Reloads the list of a navigation section (nsDashboard: the server's
    // status).
    virtual void Refresh(int section) = 0;
};

class ClientUserRequests final : public UserRequests {
  public:
    explicit ClientUserRequests(ConsoleClient& client) : client_(client) {}
    void AddUser(std::string_view name, std::string_view userXml) override;
    void ModifyUser(std::string_view id, std::string_view userXml) override;
    void DeleteUser(std::string_view id) override;
    void DisconnectUser(std::string_view id) override;
    void ResetTwoFactor(std::string_view id) override;
    void SynchronizeUser(std::string_view id) override;
    void Refresh(int section) override;

  private:
    ConsoleClient& client_;
};

}  // namespace cv
