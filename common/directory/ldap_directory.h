#pragma once
// The directory over LDAP (OpenLDAP's client library). Binds are always
// protected: SASL GSSAPI with the process's Kerberos credentials and a
// security layer of at least 56 bits (signing and sealing), or TLS (LDAPS)
// with the server's certificate verified, over which GSSAPI or a simple bind
// with a name and password may run. A simple bind without TLS is refused.
//
// Paths with a server part connect to that server; others to the configured
// one, on the LDAP or the global-catalog port by the path's provider.

#include <filesystem>
#include <map>
#include <memory>

#include "common/directory/directory.h"

namespace cv {

struct AdsPath;

struct LdapBindOptions {
    std::string host = "localhost";
    // 0: 389 (636 with TLS); the global catalog 3268 (3269).
    int port = 0;
    int gcPort = 0;
    // LDAPS with the certificate verified against caFile (empty: the
    // system's authorities).
    bool useTls = false;
    std::filesystem::path caFile;
    // A simple bind with these (only with useTls); empty user: GSSAPI.
    std::string user;
    std::string password;
    int timeoutSeconds = 15;
};

class LdapDirectory : public Directory {
  public:
    // Raises EDirectory when a simple bind without TLS is asked for.
    explicit LdapDirectory(const LdapBindOptions& options);
    ~LdapDirectory() override;

    std::optional<DirectoryEntry> Open(std::string_view path,
                                       std::span<const std::string> attributes = {}) override;
    std::vector<DirectoryEntry> Search(const DirectorySearch& search) override;
    std::uint64_t RoundTrips() const noexcept override { return roundTrips_; }

  private:
    struct Connection;
    struct Base {
        Connection* connection;
        std::string dn;
        bool found;
    };
    Connection& Connect(const std::string& host, int port);
    Connection& ConnectionFor(const AdsPath& path);
    // The connection and base name a path resolves to (found false when a
    // GUID or well-known GUID names nothing).
    Base ResolveBase(std::string_view path, bool tombstones);
    const std::string& NamingContext(Connection& connection);
    std::vector<DirectoryEntry> Run(Connection& connection, const std::string& base,
                                    SearchScope scope, const std::string& filter,
                                    std::span<const std::string> attributes, int pageSize,
                                    bool tombstones, bool missingIsEmpty);
    std::vector<DirectoryEntry> RunRaw(Connection& connection, const std::string& base,
                                       SearchScope scope, const std::string& filter,
                                       std::span<const std::string> attributes, int pageSize,
                                       bool tombstones, bool missingIsEmpty);
    void CompleteRanges(Connection& connection, DirectoryEntry& entry);

    LdapBindOptions options_;
    std::map<std::string, std::unique_ptr<Connection>> connections_;
    std::uint64_t roundTrips_ = 0;
};

}  // namespace cv
