#include "server/handlers/documents.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/sync_files.h"
#include "common/model/users.h"
#include "common/passfile/cipher.h"
#include "common/passfile/curfile.h"
#include "common/passfile/entry.h"
#include "common/passfile/passfile.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/clock.h"
#include "platform/secure.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/text_store.h"
#include "server/handlers/client_entry.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/commit/database_storage.h"
#include "server/store/effective_rights.h"
#include "server/store/entry_ops.h"
#include "server/store/server_data.h"
#include "server/store/store_paths.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

inline constexpr std::uint32_t kDocumentAdminRight = 0x1000;

// What the content of one entry needs, read under the database object's
// lock: where it lies and how it is enciphered.
struct DocumentPlace {
    fs::path folder;
    std::string fileName;
    TKey256 key{};
    TEncryptionType encType = etAES_CBC;

    DocumentPlace() = default;
    DocumentPlace(const DocumentPlace&) = delete;
    DocumentPlace& operator=(const DocumentPlace&) = delete;
    ~DocumentPlace() { SecureZero(key.data(), key.size()); }
};

}  // namespace

void DocumentHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    kit_.Route(*this, dispatcher, rqUploadDocument, [this](HandlerCall& call) {
        Upload(*call.user, call.context.ClientType(), call.packet.GetText(),
               call.packet.GetData2Text(), {call.packet.lpData.data(), call.packet.lpData.size()},
               call.audit);
        call.packet.ClearData();
        call.packet.dwResult = rcOK;
    });
    kit_.Route(*this, dispatcher, rqDownloadDocument, [this](HandlerCall& call) {
        const auto content = Download(*call.user, call.context.ClientType(), call.packet.GetText(),
                                      call.packet.GetData2Text(), call.audit);
        call.packet.SetDataFromStream(*content);
        call.packet.dwResult = rcOK;
    });
}

namespace {

// The database, the entry and the rights test; then the place of the
// content. Entry ids become file names, so only id-shaped ones are taken.
template <typename RightsTest>
void FindDocument(HandlerEnv& env, const TCRVUserObject& user, std::string_view database,
                  std::string_view entryId, AuditFields& audit, DocumentPlace& place,
                  RightsTest&& rightsTest) {
    const LockedClientEntry held(env, user, {database, entryId}, audit);
    const auto& fileObj = held.Database();
    const TInfo2Item& entry = held.Entry();
    rightsTest(held.Storage(), *fileObj, entry);
    if (!IsGuidShaped(entry.FingerPrint)) {
        RaiseOSError(kErrInvalidData);
    }
    place.folder = DatabaseFolder(env.data.StorageDir(), fileObj->Name());
    place.fileName = entry.GetDocumentNameInDB();
    place.key = fileObj->Key();
    place.encType = fileObj->FileData()->EncType;
}

// The seal question of the download's filter: a client that does not
// decide seals itself gets nothing a seal holds from its user.
void RequireNoSealFor(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                      std::uint32_t clientType, const TCRVFileObject& fileObj,
                      const TInfo2Item& entry, TDateTime now) {
    if (!DecidesSealsItself(clientType) &&
        DatabaseRights(storage, &user, fileObj, now).SealOn(entry) != nullptr) {
        RaiseOSError(kErrAccessDenied);
    }
}

// What a download of the content asks: the entry readable and within reach
// in the recycle bin, and no seal that holds the user.
void RequireDownloadable(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                         std::uint32_t clientType, const TCRVFileObject& fileObj,
                         const TInfo2Item& entry, TDateTime now) {
    RequireRights(storage, user, fileObj, &entry, kRightRead | kRightAccess, now);
    if (!MayReachInBin(storage, user, fileObj, entry, now)) {
        RaiseOSError(kErrAccessDenied);
    }
    RequireNoSealFor(storage, user, clientType, fileObj, entry, now);
}

}  // namespace

void DocumentHandlers::Upload(const TCRVUserObject& user, std::uint32_t clientType,
                              std::string_view database, std::string_view entryId,
                              std::span<const std::uint8_t> content, AuditFields& audit) {
    DocumentPlace place;
    const TDateTime now = env_.clock.Now();
    FindDocument(env_, user, database, entryId, audit, place,
                 [&](TCRVServerSettingsStorage& storage, const TCRVFileObject& fileObj,
                     const TInfo2Item& entry) {
                     // Nobody replaces content it may not download: a role
                     // grants no right on an entry. Content not there yet
                     // (a database just uploaded with its documents) is
                     // filled in by the administrator who uploaded it; a
                     // seal holds administrators who hold it either way.
                     std::error_code ec;
                     if (fs::exists(DatabaseFolder(env_.data.StorageDir(), fileObj.Name()) /
                                        entry.GetDocumentNameInDB(),
                                    ec)) {
                         RequireDownloadable(storage, user, clientType, fileObj, entry, now);
                     } else {
                         RequireNoSealFor(storage, user, clientType, fileObj, entry, now);
                     }
                     if (user.RoleServerAdmin()) {
                         return;
                     }
                     // A database administrator administers only the
                     // databases that grant it the right to.
                     if (user.RoleDBAdmin()) {
                         RequireRights(storage, user, fileObj, nullptr, kDocumentAdminRight, now);
                         return;
                     }
                     RequireRights(storage, user, fileObj, &entry, kRightRead | kRightModify, now);
                 });
    if (content.empty()) {
        throw Exception(env_.texts.Text("IDS_183"));
    }
    MemoryStream source(content);
    RequestCommit::WriteWholeFile(place.folder / place.fileName, [&](Stream& target) {
        CompressEncryptStream(source, target, place.key, place.encType);
    });
    env_.data.SyncContainer()->UpdateLocal(SyncFileName(place.folder, place.fileName),
                                           sftDatabaseFile);
    const auto storage = env_.data.Storage();
    if (const auto fileObj = storage->FileObjects().FindByName(database)) {
        const std::lock_guard lock(*fileObj);
        fileObj->SetFileModified(true);
        if (fileObj->FileInfo() != nullptr) {
            fileObj->FileInfo()->FileType = ftCRVX;
        }
    }
}

std::unique_ptr<MemoryStream> DocumentHandlers::Download(const TCRVUserObject& user,
                                                         std::uint32_t clientType,
                                                         std::string_view database,
                                                         std::string_view entryId,
                                                         AuditFields& audit) {
    DocumentPlace place;
    const TDateTime now = env_.clock.Now();
    FindDocument(env_, user, database, entryId, audit, place,
                 [&](TCRVServerSettingsStorage& storage, const TCRVFileObject& fileObj,
                     const TInfo2Item& entry) {
                     RequireDownloadable(storage, user, clientType, fileObj, entry, now);
                 });
    FileStream source(place.folder / place.fileName, FileStream::Mode::OpenRead);
    auto target = std::make_unique<MemoryStream>();
    DecryptDecompressStream(source, *target, place.key, place.encType, kMaxDocumentSize);
    target->SetPosition(0);
    return target;
}

}  // namespace cv
