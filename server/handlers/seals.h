#pragma once
// Sealed entries: the holder of a permission that seals an entry asks its
// approvers for access, or breaks the seal, which the approvers are told of.
// Only the holder of the permission (the user or one of its groups) acts on
// it, and only for an entry the permission names.

#include <cstdint>
#include <memory>
#include <string_view>

namespace cv {

class RequestCommit;

class HandlerKit;
class TCRVUserObject;
class TRequestDispatcher;
struct AuditFields;
struct HandlerEnv;

class SealHandlers {
  public:
    // Both must outlive the object.
    SealHandlers(HandlerEnv& env, HandlerKit& kit) : env_(env), kit_(kit) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // target is "<permission id>=<entry id>". status 2 asks for approval,
    // 4 breaks the seal; the approvers are mailed when the status changes,
    // once the change is durable: it is committed here (with what the
    // commit named before), and one the disk refuses raises, taken back, unmailed.
    // The caller holds the settings storage's lock exclusively.
    void ChangeSeal(const std::shared_ptr<TCRVUserObject>& user, std::string_view address,
                    std::string_view database, std::string_view target, std::string_view reason,
                    std::uint8_t status, AuditFields& audit, RequestCommit& commit);

  private:
    HandlerEnv& env_;
    HandlerKit& kit_;
};

}  // namespace cv
