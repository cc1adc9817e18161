#pragma once
// The lists a hosted database shares with every user of it: the category
// names offered for entries, the password-generator templates and the custom
// icons. Each change is made in memory under the database object's lock,
// marked for the periodic save and pushed to the other clients that have the
// database open; none is made on a mirror, whose databases are the
// principal's copies.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace cv {

class HandlerKit;
class RequestCommit;
class TCRVFileObject;
class TCRVUserObject;
class TRequestDispatcher;
struct AuditFields;
struct HandlerEnv;

// The icon checksum a client names: a decimal number of up to 64 bits, of
// which the low 32 count; 0 when the text is no number.
std::uint32_t IconCrcOf(std::string_view text) noexcept;

class DatabaseListHandlers {
  public:
    // Both must outlive the object.
    DatabaseListHandlers(HandlerEnv& env, HandlerKit& kit) : env_(env), kit_(kit) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // The operations; each returns the database object changed and tells
    // the request's commit of it. The caller holds the settings storage's
    // lock, shared.

    // Adds the category unless one equal to it in any letter case is there.
    std::shared_ptr<TCRVFileObject> AddCategory(const TCRVUserObject& user,
                                                std::string_view database,
                                                std::string_view category, AuditFields& audit,
                                                RequestCommit& commit);
    // Removes the first category equal to it in any letter case, if any.
    std::shared_ptr<TCRVFileObject> DeleteCategory(const TCRVUserObject& user,
                                                   std::string_view database,
                                                   std::string_view category, AuditFields& audit,
                                                   RequestCommit& commit);
    std::shared_ptr<TCRVFileObject> ClearCategories(const TCRVUserObject& user,
                                                    std::string_view database, AuditFields& audit,
                                                    RequestCommit& commit);
    // The template with the id, or a new one, reads itself from the XML.
    std::shared_ptr<TCRVFileObject> SetGenTemplate(const TCRVUserObject& user,
                                                   std::string_view database,
                                                   std::span<const std::uint8_t> xml,
                                                   std::string_view id, AuditFields& audit,
                                                   RequestCommit& commit);
    std::shared_ptr<TCRVFileObject> DeleteGenTemplate(const TCRVUserObject& user,
                                                      std::string_view database,
                                                      std::string_view id, AuditFields& audit,
                                                      RequestCommit& commit);
    // The icon with the checksum, or a new one, reads itself from the
    // icon document. Icons are shown to everyone: the modify right is needed.
    std::shared_ptr<TCRVFileObject> SetIcon(const TCRVUserObject& user, std::string_view database,
                                            std::span<const std::uint8_t> document,
                                            std::string_view crc, AuditFields& audit,
                                            RequestCommit& commit);
    // Withdraws the icon: hidden, its images dropped; error 1911 for none.
    std::shared_ptr<TCRVFileObject> HideIcon(const TCRVUserObject& user, std::string_view database,
                                             std::string_view crc, AuditFields& audit,
                                             RequestCommit& commit);

  private:
    HandlerEnv& env_;
    HandlerKit& kit_;
};

}  // namespace cv
