#pragma once
// The requests of every area as the console's connection sends them: each
// encodes its request, calls ConsoleClient::Request and returns what the
// reply carries. One object serves all the interfaces a window's models
// take; each area's bodies are in that area's file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/client/alert_requests.h"
#include "console/client/certificate_requests.h"
#include "console/client/database_requests.h"
#include "console/client/group_requests.h"
#include "console/client/identity_requests.h"
#include "console/client/permission_requests.h"

namespace cv {

class ConsoleClient;

class ConsoleRequests final : public ImportRequests,
                              public AlertRequests,
                              public DatabaseRequests,
                              public PermissionRequests,
                              public CertificateRequests,
                              public IdentityRequests {
  public:
    explicit ConsoleRequests(ConsoleClient& client) : client_(client) {}

    void Refresh(int section) override;

    std::string AddUser(std::string_view name, std::string_view userXml) override;
    void ModifyUser(std::string_view id, std::string_view userXml) override;
    void DeleteUser(std::string_view id) override;
    void DisconnectUser(std::string_view id) override;
    void ResetTwoFactor(std::string_view id) override;
    void SynchronizeUser(std::string_view id) override;

    std::string AddGroup(std::string_view name, std::string_view groupXml,
                         const MemberList& members) override;
    void ModifyGroup(std::string_view id, std::string_view groupXml,
                     const MemberList& members) override;
    void DeleteGroup(std::string_view id) override;
    void SynchronizeGroup(std::string_view id) override;

    std::string AddAlert(std::string_view name, std::string_view alertXml) override;
    void ModifyAlert(std::string_view id, std::string_view alertXml) override;
    void DeleteAlert(std::string_view id) override;

    std::string CreateDatabase(std::string_view fileName, std::string_view comments) override;
    std::string CreateDatabaseWith(std::string_view fileName, std::string_view comments,
                                   std::string_view fileXml) override;
    std::string CreatePrivateDatabase(std::string_view fileName, std::string_view accountId,
                                      std::string_view fileXml) override;
    std::string UploadDatabase(std::string_view fileName,
                               std::span<const std::uint8_t> database) override;
    void UploadDocument(std::string_view fileName, std::span<const std::uint8_t> content,
                        std::string_view entryId) override;
    void DeleteDatabase(std::string_view id) override;
    void ModifyDatabase(std::string_view id, std::string_view fileXml) override;
    void GetDatabaseProperties(std::string_view id, std::string_view keyHex) override;
    std::string ChangeDatabasePassword(std::string_view id, std::string_view oldPassword,
                                       std::string_view newPassword, int keyType) override;

    std::string AddPermission(std::string_view databaseId,
                              const TCRVAccessRights& permission) override;
    void ModifyPermission(std::string_view databaseId, const TCRVAccessRights& permission) override;
    void DeletePermissions(std::string_view databaseId,
                           std::span<const std::string> permissionIds) override;

    std::string CreateCACertificate(std::string_view requestJson) override;
    std::string CreateServerCertificate(std::string_view requestJson) override;

    void AddTenant(std::string_view tenantId, std::string_view tenantXml) override;
    void ModifyTenant(std::string_view tenantId, std::string_view tenantXml) override;
    void DeleteTenant(std::string_view tenantId) override;
    void AddOidcProvider(std::string_view id, std::string_view providerXml) override;
    void ModifyOidcProvider(std::string_view id, std::string_view providerXml) override;
    void DeleteOidcProvider(std::string_view id) override;

  private:
    ConsoleClient& client_;
};

}  // namespace cv
