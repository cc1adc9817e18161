/*
 * Answers the requests of server mirroring: the principal's sign-in, the exchange of lists and
 * files, and the change of the mirroring settings. MirrorLogin binds the backup account to the
 * connection, and the hello, put and get routes then accept only that account. A pushed entry is
 * parsed and passes the layout check, the time stamp check and CheckInside before
 * StoreMirrorObject touches the disk; the server's own list takes it after that. Sign-in, put and
 * get each read MirrorRole from the running settings, so a role changed by SetMirrorSettings
 * counts from the next request on.
 */
#include "server/handlers/mirror_handlers.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "common/model/file_objects.h"
#include "common/model/policy_container.h"
#include "common/model/server_settings_storage.h"
#include "common/model/sync_files.h"
#include "common/wire/request_codes.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/safe_write.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/audit_log.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/server_state.h"
#include "server/core/user_session.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/handlers/signin.h"
#include "server/store/mirror_link.h"
#include "server/store/server_data.h"
#include "server/store/server_timers.h"
#include "server/store/store_paths.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxMirrorLoginText = 260;
constexpr int kMirrorSignInFacility = 4;
constexpr std::uint16_t kMirrorSignInEvent = 101;

// The server data files a principal may push, as they sit in "Data".
constexpr std::string_view kMirrorConfigFiles[] = {"crv_srv.cfg", "default.localpolicy"};
// ConfigFileOf cuts off exactly this many characters (5), so the test for the prefix and the cut
// must use the same constant.
constexpr std::string_view kDataPrefix = "Data\\";

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        // The cast matters: tolower is undefined for negative values, and a plain char above 127
        // can be negative.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lowered;
}

// Pass hashes are hexadecimal; either letter case is the same hash.
bool SameHashConstantTime(std::string_view a, std::string_view b) {
    // Lengths are compared first, since CRYPTO_memcmp reads the same number of bytes from both
    // sides; its time does not depend on where they differ. Two empty texts do not match, so an
    // empty stored hash cannot be met by an empty request.
    const std::string left = Lowered(a);
    const std::string right = Lowered(b);
    return left.size() == right.size() && !left.empty() &&
           CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

// A database folder's name: a plain database name ending ".dbp".
bool IsMirrorFolderName(std::string_view name) {
    // The folder type is passed even when the name was cut from a file entry, so the folder part
    // of a file name meets the same rules as a folder entry.
    return IsValidDatabaseName(name) && name.find(':') == std::string_view::npos &&
           IsValidSyncName(name, sftDatabaseFolder);
}

bool IsMirrorSessionUser(TCRVUserObject& user) {
    // The user object is its own lock, and the ID is read and compared while it is held.
    const std::lock_guard lock(user);
    return SameText(user.ID(), kBackupUserID);
}

// The configuration file's name as this server keeps it ("crv_srv.cfg").
std::string_view ConfigFileOf(std::string_view name) {
    // The name must already be known to start with the "Data" prefix: substr throws when the name
    // is shorter than the cut. "Data\crv_srv.cfg" leaves "crv_srv.cfg". An empty result means the
    // file is not one a principal may push.
    const std::string_view file = name.substr(kDataPrefix.size());
    for (const std::string_view allowed : kMirrorConfigFiles) {
        if (SameText(file, allowed)) {
            return allowed;
        }
    }
    return {};
}

// The path must stay inside the base folder even where a part of it is a
// link on this server's disk. The refusal names the object, never the
// mirror's folders.
void CheckInside(const fs::path& path, const fs::path& base, std::string_view name) {
    // weakly_canonical resolves the links in the part of the path that exists and only normalizes
    // the rest, so a file that is still to be created can be checked too.
    const fs::path root = fs::weakly_canonical(base);
    const fs::path resolved = fs::weakly_canonical(path);
    // Compares whole path parts, not characters: with the base /srv/db, the path /srv/db/a.dbp
    // matches the base to its end and passes, while /srv/dbx differs at its second part and is
    // refused.
    const auto [rootEnd, unused] =
        std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    if (rootEnd != root.end()) {
        throw Exception("The mirrored name \"" + std::string(name) + "\" leaves its folder.");
    }
}

// The time stamps of the system's dates: the years 1 to 9999.
bool IsMirrorTimeStamp(TDateTime value) {
    static const TDateTime first = EncodeDate(1, 1, 1);
    // The end is exclusive and one day past the last date, so any time of day on 31 December 9999
    // still passes. The isfinite test below keeps out NaN and the infinities.
    static const TDateTime last = EncodeDate(9999, 12, 31) + 1;
    return std::isfinite(value) && value >= first && value < last;
}

}  // namespace

bool IsAcceptedMirrorName(std::string_view name, std::uint8_t type) noexcept {
    // Drive prefixes and alternate data streams of the other system, and
    // every shape the list cannot hold ("..", separators, absolute names).
    if (name.find(':') != std::string_view::npos || !IsValidSyncName(name, type)) {
        return false;
    }
    switch (type) {
        case sftConfigFile:
            // The prefix test must come first. A name shorter than the prefix fails it, so
            // ConfigFileOf is not reached and cannot throw inside this noexcept function.
            return SameText(name.substr(0, kDataPrefix.size()), kDataPrefix) &&
                   !ConfigFileOf(name).empty();
        case sftDatabaseFolder:
            return IsMirrorFolderName(name);
        case sftDatabaseFile: {
            // "a.dbp\x" splits into the folder "a.dbp" and the file "x". Without a separator, npos
            // + 1 wraps to 0 and both checks take the whole name, so substr stays in range. Names
            // used for temporary files of a safe write are refused, as a pushed file could collide
            // with one.
            const std::size_t slash = name.find('\\');
            return IsMirrorFolderName(name.substr(0, slash)) &&
                   !IsSafeWriteTempName(name.substr(slash + 1));
        }
        default:
            // A type without a case is refused, so a new sync type stays shut out until it is
            // given a rule here.
            return false;
    }
}

void MirrorHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    // Registered with the dispatcher itself, not through the kit: the routes below work with
    // call.user, and before sign-in there is no user yet.
    dispatcher.Register(*this, rqMirrorLogin, [this](TCVContext& context, TCSDataPacket& packet) {
        return MirrorLogin(context, packet);
    });
    // Each mirror route calls this before its own work. The lambdas hold it by value because they
    // are still called after RegisterRoutes has returned.
    const auto mirrorAccountOnly = [](const HandlerCall& call) {
        if (!IsMirrorSessionUser(*call.user)) {
            RaiseOSError(kErrAccessDenied);
        }
    };
    kit_.Route(*this, dispatcher, rqMirrorHello, [this, mirrorAccountOnly](HandlerCall& call) {
        mirrorAccountOnly(call);
        SendMirrorHello(call.packet);
    });
    kit_.Route(*this, dispatcher, rqMirrorPutObject, [this, mirrorAccountOnly](HandlerCall& call) {
        mirrorAccountOnly(call);
        ReceiveMirrorObject(call.packet.GetText(), call.packet.lpData, call.commit);
        // Only the two data parts are cleared. The text stays, as the reply returns the entry it
        // came with.
        call.packet.ClearData();
        call.packet.ClearData2();
    });
    kit_.Route(*this, dispatcher, rqMirrorGetObject, [this, mirrorAccountOnly](HandlerCall& call) {
        mirrorAccountOnly(call);
        SecureBytes data;
        const std::string text = SendMirrorObject(call.packet.GetText(), data);
        call.packet.SetText(text);
        call.packet.lpData = std::move(data);
        call.packet.ClearData2();
    });
    kit_.Route(*this, dispatcher, rqSetMirrorSettings, [this](HandlerCall& call) {
        const std::string status =
            SetMirrorSettings(DecodeMirrorSettings(call.packet.GetDataText()), call.commit);
        call.audit.reason = status;
        // The reply carries the request's JSON back unchanged, which the
        // console reads as the values now in force.
        call.packet.SetText(status);
        call.packet.ClearData2();
    });
}

bool MirrorHandlers::MirrorLogin(TCVContext& context, TCSDataPacket& packet) {
    // Filled before the try block, so AnswerFailure knows the address and the name however early
    // the sign-in fails.
    TSignInAttempt attempt;
    attempt.peerAddress = context.PeerAddress;
    attempt.userName = std::string(kBackupUserName);
    attempt.context = &context;
    bool signedIn = false;
    try {
        // The text carries the hash and nothing else may come along: a text size of 260 passes,
        // 261 is refused, and so is any content in data or data2. This is tested before the role
        // and the hash are looked at.
        if (packet.dwTextSize() > kMaxMirrorLoginText || packet.dwDataSize() != 0 ||
            packet.dwDataSize2() != 0) {
            RaiseOSError(kErrBadLength);
        }
        // Only a mirror takes a principal's sign-in: on any other server the
        // administrator's hash must not open a session.
        if (env_.settings.MirrorRole != kMirroringMirror) {
            RaiseOSError(kErrAccessDenied);
        }
        const auto storage = env_.data.Storage();
        std::shared_ptr<TCRVUserObject> account;
        bool hashMatches = false;
        TKey256 adminKey{};
        {
            // The account, the result of the comparison and the key are all taken under one shared
            // lock, so they belong to the same state of the storage. The lock is released before
            // the account's own lock is taken.
            const std::shared_lock lock(*storage);
            account = storage->BackupClient();
            hashMatches = SameHashConstantTime(packet.GetText(), storage->AdminHash());
            adminKey = storage->AdminKey();
        }
        // Set before the account is checked, so a refusal for a disabled account or a wrong hash
        // reaches AnswerFailure with its account. The earlier refusals have none.
        attempt.candidate = account;
        std::string name;
        {
            // Both refusals come before the first setter, so a refused sign-in leaves the
            // account's state as it was.
            const std::lock_guard lock(*account);
            if (account->Disabled()) {
                RaiseOSError(kErrAccountDisabled);
            }
            if (!hashMatches) {
                RaiseOSError(kErrLogonFailure);
            }
            account->SetConnected(true);
            account->SetConnectedAt(env_.clock.Now());
            account->SetAuthType(atPasswordOnly);
            account->SetFailedAttempts(0);
            account->SetControlPanel(false);
            account->SetCurrentIP(context.PeerAddress);
            account->SetKey(adminKey);
            name = account->Name();
        }
        SecureZero(adminKey.data(), adminKey.size());
        // The session is bound after the account's lock is released; the name was copied under
        // that lock for this call and for the audit entry.
        context.SetClient(std::make_shared<TUserSession>(account), rqMirrorLogin, name);
        packet.dwResult = rcOK;
        packet.SetText("OK");
        packet.ClearData();
        packet.ClearData2();
        env_.audit.SysLog({.user = name,
                           .address = context.PeerAddress,
                           .facility = kMirrorSignInFacility,
                           .severity = 6,
                           .eventId = kMirrorSignInEvent});
        // Set last: an exception in any step above leaves it false, and the caller then sees a
        // refused sign-in.
        signedIn = true;
    } catch (const std::exception& e) {
        // Counts against the address, audits and raises the alert.
        signIn_.AnswerFailure(attempt, packet, false, {}, e);
    }
    // Both outcomes are answered here. The call stands outside the try block, so a reply that
    // cannot be sent is not counted as a failed sign-in.
    signIn_.SendSignInReply(context, packet, signedIn);
    return signedIn;
}

void MirrorHandlers::SendMirrorHello(TCSDataPacket& packet) {
    // Read once, so the text and the JSON report the same role even if the settings change
    // meanwhile. The role goes out as a decimal string in both places.
    const int role = env_.settings.MirrorRole;
    packet.ClearText();
    packet.ClearData();
    packet.ClearData2();
    packet.SetText(std::to_string(role));
    nlohmann::ordered_json info;
    info["role"] = std::to_string(role);
    info["version"] = env_.state.version;
    packet.SetData2Text(info.dump());
    MemoryStream list;
    env_.data.SyncContainer()->SaveToStream(list);
    packet.SetDataFromStream(list);
}

void MirrorHandlers::ReceiveMirrorObject(std::string_view entryJson,
                                         std::span<const std::uint8_t> data,
                                         RequestCommit& commit) {
    if (env_.settings.MirrorRole != kMirroringMirror) {
        RaiseOSError(kErrAccessDenied);
    }
    TSyncFileObject received;
    // An entry that cannot be parsed gets an empty name and falls into the refusal below, which
    // logs it like any other bad entry. The second clear is needed because parsing may fail after
    // the name was already read.
    received.FName.clear();
    try {
        received.SetAsJSON(entryJson);
    } catch (const std::exception&) {
        received.FName.clear();
    }
    if (!IsAcceptedMirrorName(received.FName, received.FType) ||
        (received.FAction != saChanged && received.FAction != saDeleted)) {
        // At most the first 300 characters of the entry are quoted, which bounds the log line and
        // the answer.
        const std::string message = "Refused a mirrored object outside the mirror's layout: " +
                                    std::string(entryJson.substr(0, 300));
        env_.log.LogMessage(message, EventType::Warning, EventCategory::Server, kEventIdWarning);
        throw Exception(message);
    }
    // A time stamp no later change could pass would hold the name for good.
    if (!IsMirrorTimeStamp(received.FModified)) {
        const std::string message = "Refused the mirrored object \"" + received.FName +
                                    "\": its time stamp is outside the years 1 to 9999.";
        env_.log.LogMessage(message, EventType::Warning, EventCategory::Server, kEventIdWarning);
        throw Exception(message);
    }
    const bool isConfig = received.FType == sftConfigFile;
    const fs::path base = isConfig ? env_.data.DataFolder() : env_.data.StorageDir();
    // For a server data file the path is built from the listed spelling, not the received one:
    // "DATA\CRV_SRV.CFG" is stored as "crv_srv.cfg", so a case-sensitive disk does not get a
    // second file.
    const fs::path path =
        isConfig ? base / ConfigFileOf(received.FName)
                 : SyncNameToPath(received.FName, received.FType, env_.data.ProgramFolder(), base);
    // Must stay ahead of StoreMirrorObject, which deletes and writes at this path without checking
    // it again.
    CheckInside(path, base, received.FName);

    if (received.FAction == saDeleted && isConfig) {
        // The server data files are never taken away from a mirror.
        throw Exception("A mirror keeps its server data files.");
    }
    try {
        StoreMirrorObject(received, path, data, commit);
    } catch (const std::exception& e) {
        // The event log has the whole story; the principal learns which
        // object failed and why, not where this server keeps it.
        env_.log.LogMessage(
            "The mirrored object \"" + received.FName + "\" could not be stored: " + e.what(),
            EventType::Error, EventCategory::Server, kEventIdError);
        // An EOSError with a code adds the system's text for that code. Any other exception adds
        // nothing, since its own text goes only to the log.
        const auto* os = dynamic_cast<const EOSError*>(&e);
        std::string reason =
            os != nullptr && os->Code() != 0 ? SysErrorMessage(os->Code()) : std::string();
        throw Exception("The mirror server could not store \"" + received.FName + "\"." +
                        (reason.empty() ? std::string() : " " + reason));
    }
    // Comes after the disk work: a failed store has thrown by now, so the own list keeps its old
    // entry and does not claim an object the disk lacks.
    env_.data.SyncContainer()->TakeReceived(received);
    commit.MirrorObjectReceived(env_.data);
}

void MirrorHandlers::StoreMirrorObject(const TSyncFileObject& received, const fs::path& path,
                                       std::span<const std::uint8_t> data, RequestCommit& commit) {
    // Only database folders and their files get here for deletion, as the caller has refused it
    // for server data files. A folder goes with all its content.
    if (received.FAction == saDeleted) {
        // With an error code these calls do not throw, and a path that does not exist is no error.
        // Deleting the same object twice therefore succeeds both times.
        std::error_code ec;
        if (received.FType == sftDatabaseFolder) {
            fs::remove_all(path, ec);
        } else {
            fs::remove(path, ec);
        }
        if (ec) {
            // Raised as EOSError so the caller can turn the code into a reason for the principal.
            throw EOSError(OSErrorCode(ec.value()), ec.message());
        }
        return;
    }
    if (received.FType == sftDatabaseFolder) {
        EnsureDirectory(path);
        return;
    }
    // Empty for files in a database folder, which then match neither branch below. ConfigFileOf
    // may be asked only for config entries, whose names carry the prefix it cuts off.
    const std::string_view configFile =
        received.FType == sftConfigFile ? ConfigFileOf(received.FName) : "";
    // A server data file must load completely before it replaces the one in
    // use; a bad one changes nothing.
    if (configFile == kMirrorConfigFiles[0]) {
        TCRVServerSettingsStorage probe;
        MemoryStream stream{data};
        probe.LoadFromStream(stream);
    } else if (configFile == kMirrorConfigFiles[1]) {
        TPolicyContainer probe;
        MemoryStream stream{data};
        probe.LoadFromStream(stream);
    }
    EnsureDirectory(path.parent_path());
    if (configFile == kMirrorConfigFiles[0]) {
        // With its digest, which the next start checks it against.
        commit.StoreReceivedSettings(env_.data, data);
    } else {
        RequestCommit::WriteWholeFile(path, data);
    }
    // What was written is now put in use by its kind: the settings, the default policy or a
    // database. For other files in a database folder nothing is reloaded.
    if (configFile == kMirrorConfigFiles[0]) {
        env_.data.LoadInfo();
    } else if (configFile == kMirrorConfigFiles[1]) {
        env_.data.LoadDefaultPolicy();
    } else if (SameText(path.filename().string(), kDatabaseFileName)) {
        // The next request reads the new file.
        const std::string object =
            ChangeFileExt(path.parent_path().filename().string(), kDatabaseObjectExt);
        const auto storage = env_.data.Storage();
        // The object's name comes from the folder: "Accounts.dbp" gives "Accounts" with the object
        // extension. A database the storage does not know yet has no loaded data to release, so a
        // null result is passed over.
        if (const auto database = storage->FileObjects().FindByName(object)) {
            const std::lock_guard lock(*database);
            database->ReleaseFileData();
        }
    }
}

std::string MirrorHandlers::SendMirrorObject(std::string_view entryJson, SecureBytes& data) {
    if (env_.settings.MirrorRole != kMirroringMirror) {
        RaiseOSError(kErrAccessDenied);
    }
    // Only the name of the request is used, and only to find the own entry. The type, the path and
    // the returned text come from that entry, so the principal's other values have no effect.
    TSyncFileObject asked;
    asked.SetAsJSON(entryJson);
    const auto own = env_.data.SyncContainer();
    // Held to the end of the method: item points into the list, and a change to the list during
    // the read could leave the pointer dangling.
    const std::lock_guard lock(*own);
    const TSyncFileObject* item = own->SyncFileObjects().Find(asked.FName);
    if (item == nullptr || !IsAcceptedMirrorName(item->FName, item->FType)) {
        throw Exception("Object not found.");
    }
    // A folder has no content of its own, so data stays as the caller passed it.
    if (item->FType != sftDatabaseFolder) {
        const fs::path path = SyncNameToPath(item->FName, item->FType, env_.data.ProgramFolder(),
                                             env_.data.StorageDir());
        FileStream file(path, FileStream::Mode::OpenRead);
        data.resize(static_cast<std::size_t>(file.Size()));
        file.ReadBuffer(data);
    }
    return item->GetAsJSON();
}

std::string MirrorHandlers::SetMirrorSettings(const MirrorSettings& values, RequestCommit& commit) {
    bool changed = false;
    {
        const auto storage = env_.data.Storage();
        const std::unique_lock lock(*storage);
        // The file takes the new values before they are in force: a write
        // the disk refuses leaves the running ones as they were.
        TServerSettings next = env_.settings;
        // A value missing from the request leaves the setting alone, and an equal one is no
        // change: sending port 8000 where 8000 is set keeps changed false.
        const auto store = [&changed](auto& setting, const auto& value) {
            if (value && setting != *value) {
                setting = *value;
                changed = true;
            }
        };
        store(next.MirrorRole, values.mirrorRole);
        store(next.PrincipalAddress, values.principalAddress);
        store(next.PrincipalPort, values.principalPort);
        store(next.MirrorAddress, values.mirrorAddress);
        store(next.MirrorPort, values.mirrorPort);
        // Saving the settings is the console's word that the mirror's
        // certificate as it is now may be trusted.
        next.MirrorCertificate.clear();
        // Written even when no value differs, because the certificate was cleared above. Clearing
        // it does not set changed, so saving equal values does not restart mirroring.
        commit.WriteSideFile(env_.data, next.SettingsFile(), [&] { WriteServerSettings(next); });
        TServerSettings& settings = env_.settings;
        // Only the mirroring fields are copied back; the other running settings are not touched.
        settings.MirrorRole = next.MirrorRole;
        settings.PrincipalAddress = next.PrincipalAddress;
        settings.PrincipalPort = next.PrincipalPort;
        settings.MirrorAddress = next.MirrorAddress;
        settings.MirrorPort = next.MirrorPort;
        settings.MirrorCertificate = next.MirrorCertificate;
    }
    // Runs after the storage lock is released: InitMirror may wait for a whole cycle, and anything
    // needing the storage would wait with it. The status is read afterwards, so it reflects the
    // restart.
    if (changed) {
        // Waits for a running cycle; the timer follows the role.
        link_.InitMirror();
        timers_.ApplyTimerSettings();
    }
    return link_.Status();
}

}  // namespace cv
