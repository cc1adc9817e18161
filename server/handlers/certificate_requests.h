#pragma once
// The certificate requests of the console's certificate wizard: the server
// makes a self-signed certification authority in its "CA" folder, and TLS
// server certificates signed by an authority of that folder in its "Cert"
// folder. Keys and certificates are made in-process; subject parts, DNS
// names and addresses are checked before anything is made; key files are
// readable by the owner only; passwords never appear in a reply or a log.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace cv {

class Clock;
class HandlerKit;
class TRequestDispatcher;
struct HandlerEnv;

class CertificateHandlers {
  public:
    // Both must outlive the object. The folders are the server's "CA" and
    // "Cert" folders.
    CertificateHandlers(HandlerEnv& env, HandlerKit& kit, std::filesystem::path caFolder,
                        std::filesystem::path certFolder)
        : env_(env),
          kit_(kit),
          caFolder_(std::move(caFolder)),
          certFolder_(std::move(certFolder)) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // The request JSON in, the reply JSON out ({"private", "public",
    // "pass"}: the key and certificate paths; "pass" stays empty, the
    // requester knows the password it chose). Raises with the reason.
    std::string CreateCACertificate(std::string_view requestJson);
    std::string CreateServerCertificate(std::string_view requestJson);

    // Key sizes; tests make smaller keys.
    int caKeyBits = 4096;
    int serverKeyBits = 2048;

  private:
    // "<today>_<kind>", with "_2", "_3", ... when files of that name exist:
    // an authority made earlier the same day keeps its key.
    std::string FreeBaseName(const std::filesystem::path& folder, std::string_view kind) const;
    // The file named by the request, which must lie inside the CA folder.
    std::filesystem::path InsideCAFolder(const std::string& name) const;

    HandlerEnv& env_;
    HandlerKit& kit_;
    const std::filesystem::path caFolder_;
    const std::filesystem::path certFolder_;
    // One request at a time: the names chosen must stay free until written.
    std::mutex mutex_;
};

}  // namespace cv
