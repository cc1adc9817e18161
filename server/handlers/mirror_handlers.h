#pragma once
// The mirror's side of mirroring, and the request that changes the mirroring
// settings on any server.
//
// A mirror takes the principal's sign-in only while it is a mirror itself;
// a failed one counts against the address like any sign-in. Files from the
// principal are taken only in the layout mirroring produces: the server data
// files named in kMirrorConfigFiles under "Data", database folders
// "<name>.dbp" and the files directly inside them. Any other name is
// refused before it becomes a path. A pushed settings or policy file must
// load completely before it is written and put in use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/wire/mirror_settings.h"

namespace cv {

class HandlerKit;
class RequestCommit;
class ServerTimers;
class TCVContext;
class TMirrorLink;
class TRequestDispatcher;
class TSignIn;
class TSyncFileObject;
struct HandlerEnv;
struct TCSDataPacket;

// Whether a name and type from the principal has the layout a mirror takes.
bool IsAcceptedMirrorName(std::string_view name, std::uint8_t type) noexcept;

class MirrorHandlers {
  public:
    // Everything given must outlive the object.
    MirrorHandlers(HandlerEnv& env, HandlerKit& kit, TSignIn& signIn, TMirrorLink& link,
                   ServerTimers& timers)
        : env_(env), kit_(kit), signIn_(signIn), link_(link), timers_(timers) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // 0x1802F, before sign-in: binds the mirror account or refuses and
    // closes. True when signed in.
    bool MirrorLogin(TCVContext& context, TCSDataPacket& packet);

    // 0x18701: the role as text, {"role","version"} in data2 and the own
    // mirror list as a stream in data.
    void SendMirrorHello(TCSDataPacket& packet);
    // 0x18702: applies one entry of the principal's list; the reply keeps
    // the entry's text.
    void ReceiveMirrorObject(std::string_view entryJson, std::span<const std::uint8_t> data,
                             RequestCommit& commit);
    // 0x18703: the own entry's text, and the file's content in data.
    std::string SendMirrorObject(std::string_view entryJson, SecureBytes& data);
    // 0x18081: stores the values that differ, restarts mirroring when any
    // did, writes the settings file and clears the pinned certificate of
    // the mirror. Returns the mirror status text.
    std::string SetMirrorSettings(const MirrorSettings& values, RequestCommit& commit);

  private:
    // Applies a checked entry to the disk; raises on failure.
    void StoreMirrorObject(const TSyncFileObject& received, const std::filesystem::path& path,
                           std::span<const std::uint8_t> data, RequestCommit& commit);

    HandlerEnv& env_;
    HandlerKit& kit_;
    TSignIn& signIn_;
    TMirrorLink& link_;
    ServerTimers& timers_;
};

}  // namespace cv
