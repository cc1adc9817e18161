#pragma once
// The content of document entries: it lies beside the database file in the
// database folder, named by the entry's id, compressed (stored) and
// encrypted with the database key. A client uploads it after adding the
// entry and downloads it in clear.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/stream.h"

namespace cv {

class HandlerKit;
class TCRVUserObject;
class TRequestDispatcher;
struct AuditFields;
struct HandlerEnv;

// The largest document content accepted.
inline constexpr std::uint32_t kMaxDocumentSize = 0x4000000;

class DocumentHandlers {
  public:
    // Both must outlive the object.
    DocumentHandlers(HandlerEnv& env, HandlerKit& kit) : env_(env), kit_(kit) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // The caller holds the settings storage's lock, shared. A client of a
    // type that does not decide seals itself (DecidesSealsItself) neither
    // reads nor replaces the content of an entry a seal holds from its user,
    // as its download leaves the entry out.

    // Stores or replaces the content. A failure leaves an existing content
    // unchanged: the new one replaces it only once it is written whole.
    void Upload(const TCRVUserObject& user, std::uint32_t clientType, std::string_view database,
                std::string_view entryId, std::span<const std::uint8_t> content,
                AuditFields& audit);
    // The content in clear.
    std::unique_ptr<MemoryStream> Download(const TCRVUserObject& user, std::uint32_t clientType,
                                           std::string_view database, std::string_view entryId,
                                           AuditFields& audit);

  private:
    HandlerEnv& env_;
    HandlerKit& kit_;
};

}  // namespace cv
