#include "common/model/sync_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "common/model/crv_items.h"
#include "common/passfile/object_stream.h"
#include "common/passfile/outside_json.h"
#include "common/passfile/utils.h"
#include "platform/exceptions.h"
#include "platform/numformat.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "platform/text.h"

namespace cv {

namespace {

constexpr std::string_view kDataFolder = "Data";
constexpr std::string_view kFolderExtension = ".dbp";

bool HasFolderExtension(std::string_view name) {
    return name.size() > kFolderExtension.size() &&
           SameText(name.substr(name.size() - kFolderExtension.size()), kFolderExtension);
}

bool IsKnownType(std::uint8_t type) noexcept {
    return type <= sftDatabaseFile;
}

// The last-write time as a local day number; nothing when it cannot be read.
std::optional<TDateTime> LastWriteTime(const std::filesystem::path& path) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return std::nullopt;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::file_clock::to_sys(written).time_since_epoch())
                        .count();
    try {
        return UTCToLocal(kUnixDateDelta + static_cast<double>(ms) / 86400000.0);
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// Whether two names are equal without regard to letter case (any script),
// as AnsiSameText tells, without its cost (wide copies, the locale's
// folding) for the names that differ in their ASCII part. While both names
// are ASCII, a byte is a character; the first pair of ASCII characters that
// differ other than in the case of a letter decides, since no locale folds
// two such characters alike, and a name that ends where the other goes on
// has fewer characters. A non-ASCII byte, or a match, is left to
// AnsiSameText.
bool SameSyncName(std::string_view a, std::string_view b) {
    const auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (((x | y) & 0x80) != 0) {
            return AnsiSameText(a, b);
        }
        if (x != y && upper(x) != upper(y)) {
            return false;
        }
    }
    if (a.size() != b.size()) {
        return false;
    }
    return AnsiSameText(a, b);
}

bool IsFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool IsFolder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

std::uint8_t LowByteOf(const std::string& text) {
    std::int64_t value = 0;
    if (!TryStrToInt64(text, value)) {
        throw EConvertError("'" + text + "' is not a valid integer value");
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

// ---- names ----

bool IsPlainFileName(std::string_view name) noexcept {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') {
            return false;
        }
    }
    return true;
}

bool IsValidSyncName(std::string_view name, std::uint8_t type) noexcept {
    const std::size_t slash = name.find('\\');
    const std::string_view head = name.substr(0, slash);
    const std::string_view tail =
        slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    switch (type) {
        case sftConfigFile:
            return slash != std::string_view::npos && SameText(head, kDataFolder) &&
                   IsPlainFileName(tail);
        case sftDatabaseFolder:
            return slash == std::string_view::npos && IsPlainFileName(name) &&
                   HasFolderExtension(name);
        case sftDatabaseFile:
            return slash != std::string_view::npos && IsPlainFileName(head) &&
                   HasFolderExtension(head) && IsPlainFileName(tail);
        default:
            return false;
    }
}

bool IsTemporarySyncName(std::string_view name) noexcept {
    const std::size_t slash = name.rfind('\\');
    return IsSafeWriteTempName(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::filesystem::path SyncNameToPath(std::string_view name, std::uint8_t type,
                                     const std::filesystem::path& programDir,
                                     const std::filesystem::path& storageDir) {
    if (!IsValidSyncName(name, type)) {
        throw EInvalidFileFormat("Invalid file name in the mirror list: \"" + std::string(name) +
                                 "\"");
    }
    const std::size_t slash = name.find('\\');
    switch (type) {
        case sftConfigFile:
            return programDir / kDataFolder / name.substr(slash + 1);
        case sftDatabaseFolder:
            return storageDir / name;
        default:
            return storageDir / name.substr(0, slash) / name.substr(slash + 1);
    }
}

// ---- TSyncFileObject ----

const TClassInfo& TSyncFileObject::StaticClassInfo() {
    static const TClassInfo info = TClassBuilder<TSyncFileObject>("TSyncFileObject")
                                       .String("name", &TSyncFileObject::FName)
                                       .DateTime("Modified", &TSyncFileObject::FModified)
                                       .Integer("Action", &TSyncFileObject::FAction)
                                       .Integer("Type_", &TSyncFileObject::FType)
                                       .Int64("FileSize", &TSyncFileObject::fileSize_)
                                       .Int64("FileTime", &TSyncFileObject::fileWriteTime_)
                                       .Int64("FileNumber", &TSyncFileObject::fileNumber_)
                                       .Build();
    return info;
}

void TSyncFileObject::Assign(const TSyncFileObject& source) {
    FModified = source.FModified;
    FName = source.FName;
    FAction = source.FAction;
    FType = source.FType;
}

std::string TSyncFileObject::GetAsJSON() const {
    nlohmann::ordered_json json;
    json["name"] = FName;
    json["modified"] = FloatToStr(FModified);
    json["action"] = std::to_string(FAction);
    json["type"] = std::to_string(FType);
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void TSyncFileObject::SetAsJSON(std::string_view text) {
    const nlohmann::json json = ParseOutsideJson(text, JsonFailure::Discard);
    if (!json.is_object()) {
        return;
    }
    // Everything is converted and checked first, so a bad member changes nothing.
    std::string name = FName;
    TDateTime modified = FModified;
    std::uint8_t action = FAction;
    std::uint8_t type = FType;
    if (const auto it = json.find("name"); it != json.end()) {
        name = JsonText(*it);
    }
    if (const auto it = json.find("modified"); it != json.end()) {
        const std::string value = JsonText(*it);
        if (!TryStrToFloat(value, modified)) {
            throw EConvertError("'" + value + "' is not a valid floating point value");
        }
    }
    if (const auto it = json.find("action"); it != json.end()) {
        action = LowByteOf(JsonText(*it));
    }
    if (const auto it = json.find("type"); it != json.end()) {
        type = LowByteOf(JsonText(*it));
    }
    if (IsKnownType(type) && !IsValidSyncName(name, type)) {
        throw EInvalidFileFormat("Invalid file name in the mirror list: \"" + name + "\"");
    }
    FName = std::move(name);
    FModified = modified;
    FAction = action;
    FType = type;
}

// ---- TSyncFileObjects ----

TSyncFileObject* TSyncFileObjects::Find(std::string_view name) {
    for (TSyncFileObject& item : items_) {
        if (SameSyncName(item.FName, name)) {
            return &item;
        }
    }
    return nullptr;
}

// ---- TSyncFileContainer ----

const TClassInfo& TSyncFileContainer::StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TSyncFileContainer>("TSyncFileContainer")
            .Collection("SyncFileObjects", &TSyncFileContainer::FSyncFileObjects)
            .TypeName("TSyncFileObjects")
            .Build();
    return info;
}

TSyncFileContainer::TSyncFileContainer(std::filesystem::path programDir)
    : FProgramDir(std::move(programDir)) {}

void TSyncFileContainer::Lock() {
    if (!FLock.try_lock_for(kLockTimeout)) {
        throw ELockTimeout("mirror list");
    }
}

void TSyncFileContainer::Unlock() {
    FLock.unlock();
}

void TSyncFileContainer::LoadFromStream(Stream& stream) {
    std::lock_guard guard(*this);
    TSyncFileContainer read(FProgramDir);
    // Reading a collection empties it first, so the marker tells whether the
    // stream carried the list at all.
    const TSyncFileObject* marker = &read.FSyncFileObjects.Add();
    ReadObjectStream(stream, read);
    auto& items = read.FSyncFileObjects.items_;
    if (items.Count() == 1 && &items[0] == marker) {
        return;
    }
    for (const TSyncFileObject& item : items) {
        if (IsKnownType(item.FType) && !IsValidSyncName(item.FName, item.FType)) {
            throw EInvalidFileFormat("Invalid file name in the mirror list: \"" + item.FName +
                                     "\"");
        }
    }
    FSyncFileObjects.Clear();
    while (items.Count() > 0) {
        FSyncFileObjects.items_.Adopt(FSyncFileObjects.Count(), items.Extract(0));
    }
}

void TSyncFileContainer::LoadFromFile(const std::filesystem::path& fileName) {
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec)) {
        return;
    }
    FileStream file(fileName, FileStream::Mode::OpenRead);
    LoadFromStream(file);
}

void TSyncFileContainer::SaveToStream(Stream& stream) {
    std::lock_guard guard(*this);
    WriteObjectStream(stream, *this);
}

void TSyncFileContainer::SaveToFile(const std::filesystem::path& fileName) {
    std::lock_guard guard(*this);
    // One write of the whole list rather than a call into the file per value.
    MemoryStream content;
    SaveToStream(content);
    SafeWriteFile(fileName, content.Bytes());
    FModified = false;
}

std::filesystem::path TSyncFileContainer::PathOf(const TSyncFileObject& item) const {
    if (!IsValidSyncName(item.FName, item.FType) ||
        (item.FType != sftConfigFile && FWorkingDir.empty())) {
        return {};
    }
    return SyncNameToPath(item.FName, item.FType, FProgramDir, FWorkingDir);
}

void TSyncFileContainer::RecordFile(TSyncFileObject& item) const {
    item.fileSize_ = 0;
    item.fileWriteTime_ = 0;
    item.fileNumber_ = 0;
    const std::filesystem::path path = PathOf(item);
    struct stat st {};
    if (item.FType == sftDatabaseFolder || path.empty() || ::stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        return;
    }
    item.fileSize_ = static_cast<std::int64_t>(st.st_size);
    item.fileWriteTime_ =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    item.fileNumber_ = static_cast<std::int64_t>(st.st_ino);
}

bool TSyncFileContainer::SameAsRecorded(const TSyncFileObject& item) const {
    if (item.FType == sftDatabaseFolder) {
        return true;
    }
    if (item.fileWriteTime_ == 0) {
        return false;
    }
    // A safe write makes a new file each time, so even a rewrite within the
    // clock's resolution and of the same size shows another file number.
    TSyncFileObject now;
    now.FName = item.FName;
    now.FType = item.FType;
    RecordFile(now);
    return now.fileWriteTime_ == item.fileWriteTime_ && now.fileSize_ == item.fileSize_ &&
           now.fileNumber_ == item.fileNumber_;
}

void TSyncFileContainer::UpdateLocal(std::string_view name, std::uint8_t type) {
    std::lock_guard guard(*this);
    TSyncFileObject* item = FSyncFileObjects.Find(name);
    if (item == nullptr) {
        item = &FSyncFileObjects.Add();
        item->FName = name;
        item->FType = type;
    }
    item->FAction = saChanged;
    item->FModified = Now();
    RecordFile(*item);
    FModified = true;
}

void TSyncFileContainer::DeleteLocal(std::string_view name) {
    std::lock_guard guard(*this);
    if (TSyncFileObject* item = FSyncFileObjects.Find(name)) {
        item->FAction = saDeleted;
        item->FModified = Now();
        RecordFile(*item);
        FModified = true;
    }
}

void TSyncFileContainer::TakeReceived(const TSyncFileObject& received) {
    std::lock_guard guard(*this);
    TSyncFileObject* item = FSyncFileObjects.Find(received.FName);
    if (item == nullptr) {
        item = &FSyncFileObjects.Add();
    }
    item->Assign(received);
    RecordFile(*item);
    FModified = true;
}

void TSyncFileContainer::Remove(std::size_t index) {
    FSyncFileObjects.Delete(index);
    FModified = true;
}

void TSyncFileContainer::SynchronizeLocal(const std::filesystem::path& storageDir,
                                          TSyncMerge merge) {
    FWorkingDir = storageDir;
    // What the list does not know yet: on a principal it is newer than
    // anything the mirror holds; on a mirror older than anything the
    // principal may send.
    const TDateTime unknownTime = merge == TSyncMerge::Mirror ? 0 : Now();
    const auto append = [&](std::string name, const std::filesystem::path& path,
                            std::uint8_t type) {
        if (FSyncFileObjects.Find(name) != nullptr) {
            return;
        }
        TSyncFileObject& item = FSyncFileObjects.Add();
        item.FName = std::move(name);
        item.FModified =
            merge == TSyncMerge::Standalone ? LastWriteTime(path).value_or(0) : unknownTime;
        item.FAction = saChanged;
        item.FType = type;
        RecordFile(item);
    };

    // The two data files, each on its own: a list that lost one of them gets
    // it back, and neither is ever listed twice.
    for (const std::string_view name : {kSyncSettingsFile, kSyncPolicyFile}) {
        const std::filesystem::path path =
            SyncNameToPath(name, sftConfigFile, FProgramDir, storageDir);
        if (IsFile(path)) {
            append(std::string(name), path, sftConfigFile);
        }
    }

    // Database folders (and files named like them), leaving out hidden ones,
    // then the files inside each folder, hidden ones included. Names that
    // cannot travel between the servers, and temporary files, are not listed.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(storageDir, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string folder = it->path().filename().string();
        if (folder.starts_with('.') || !IsValidSyncName(folder, sftDatabaseFolder)) {
            continue;
        }
        append(folder, it->path(), sftDatabaseFolder);
        std::error_code inner;
        for (std::filesystem::directory_iterator file(it->path(), inner), fileEnd;
             !inner && file != fileEnd; file.increment(inner)) {
            const std::string fileName = file->path().filename().string();
            const std::string name = folder + "\\" + fileName;
            if (IsFile(file->path()) && IsValidSyncName(name, sftDatabaseFile) &&
                !IsSafeWriteTempName(fileName) && !IsStoreJournalName(fileName)) {
                append(name, file->path(), sftDatabaseFile);
            }
        }
    }
    // A storage folder that cannot be read says nothing about its databases:
    // they are not taken for deleted.
    const bool storageRead = !ec && IsFolder(storageDir);

    for (std::size_t i = FSyncFileObjects.Count(); i-- > 0;) {
        TSyncFileObject& item = FSyncFileObjects[i];
        if (!IsKnownType(item.FType)) {
            continue;
        }
        if (IsTemporarySyncName(item.FName)) {
            FSyncFileObjects.Delete(i);
            continue;
        }
        const std::filesystem::path path = PathOf(item);
        const bool exists =
            !path.empty() && (item.FType == sftDatabaseFolder ? IsFolder(path) : IsFile(path));
        if (!exists) {
            // A mirror keeps its server data files: their deletion is not pushed.
            if (merge != TSyncMerge::Principal || path.empty() || item.FType == sftConfigFile) {
                FSyncFileObjects.Delete(i);
            } else if (item.FAction != saDeleted && storageRead) {
                // Deleted while the list was not written: the mirror still
                // has to hear of it.
                item.FAction = saDeleted;
                item.FModified = unknownTime;
                RecordFile(item);
            }
            continue;
        }
        if (merge == TSyncMerge::Standalone) {
            continue;
        }
        if (item.FAction == saDeleted || !SameAsRecorded(item)) {
            // Written, or made again, after the list last reached the disk.
            item.FAction = saChanged;
            item.FModified = unknownTime;
            RecordFile(item);
        }
    }
    FModified = true;
}

}  // namespace cv
