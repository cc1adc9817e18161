/*
 * Carries a hosted database's record between memory, the object stream and XML, and guards the
 * loaded database with a reader-writer lock layered on the item's monitor. A writer takes the
 * monitor, then the gate, then the readers' lock; a reader passes the gate to a shared hold and
 * never touches the monitor. Permissions are written to XML by the collection but read back by
 * each object. The key goes into the object stream, not into the XML written here.
 */
#include "common/model/file_objects.h"

#include <array>

#include "common/model/object_xml.h"
#include "common/passfile/passfile.h"
#include "common/passfile/utils.h"
#include "platform/exceptions.h"

namespace cv {

const TClassInfo& TCRVFileObject::StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TCRVFileObject>("TCRVFileObject", TCRVItem::StaticClassInfo())
            .Int64("Size", &TCRVFileObject::FSize)
            .String("LockedBy", &TCRVFileObject::FLockedBy)
            .Stored(false)
            .Collection("AccessUsers", &TCRVFileObject::FAccessUsers)
            .TypeName("TCRVAccessUsers")
            .Bool("BasicAccess", &TCRVFileObject::FBasicAccess)
            .Stored(false)
            .Bool("LogAccess", &TCRVFileObject::FLogAccess)
            .Default(false)
            .Integer("EntriesCount", &TCRVFileObject::FEntriesCount)
            .Bool("ReasonDelete", &TCRVFileObject::FReasonDelete)
            .Default(false)
            .Integer("KeyType", &TCRVFileObject::FKeyType)
            .Default(0)
            .DefineBinary(
                "Key", [](const TCRVFileObject& f) { return f.FKey.span(); },
                &TCRVFileObject::SetKeyBytes)
            .Build();
    return info;
}

TCRVFileObject::TCRVFileObject() = default;
TCRVFileObject::TCRVFileObject(TIdFromXml tag) : TCRVItem(tag) {}
TCRVFileObject::~TCRVFileObject() = default;

void TCRVFileObject::Lock() {
    if (!TryLockFor(kLockTimeout)) {
        throw ELockTimeout(Name());
    }
}

// Every failure gives back what was already taken, so false means that this call holds nothing
// more than before.
bool TCRVFileObject::TryLockFor(std::chrono::milliseconds timeout) {
    // One deadline covers all the waits: with a timeout of 10 s and 4 s spent on the monitor, 6 s
    // remain for the gate and the readers.
    const auto until = std::chrono::steady_clock::now() + timeout;
    if (!TCRVItem::TryLockFor(timeout)) {
        return false;
    }
    // Only the outermost hold takes the readers' lock; it is not recursive, so a nested hold must
    // not try it again.
    if (FDepth == 0) {
        if (!FGate.try_lock_until(until)) {
            TCRVItem::Unlock();
            return false;
        }
        const bool alone = FReaders.try_lock_until(until);
        // The gate is needed only during the wait; once the exclusive hold is there, new readers
        // stop at FReaders itself.
        FGate.unlock();
        if (!alone) {
            TCRVItem::Unlock();
            return false;
        }
        FOwner = std::this_thread::get_id();
    }
    ++FDepth;
    return true;
}

void TCRVFileObject::Unlock() {
    // The monitor is released last, because it guards FDepth and keeps the next writer from
    // setting FOwner before it is cleared here.
    if (--FDepth == 0) {
        FOwner = std::thread::id();
        FReaders.unlock();
    }
    TCRVItem::Unlock();
}

TCRVFileObject::ReadLock::ReadLock(TCRVFileObject& object) : object_(object) {
    // Safe to read without a lock: only this thread ever stores its own identifier, so a match
    // means it holds the monitor now.
    if (object.FOwner == std::this_thread::get_id()) {
        return;
    }
    const auto until = std::chrono::steady_clock::now() + kLockTimeout;
    // While a writer waits with the gate held, new readers queue here and the present ones can
    // drain.
    if (!object.FGate.try_lock_until(until)) {
        throw ELockTimeout(object.Name());
    }
    shared_ = object.FReaders.try_lock_shared_until(until);
    object.FGate.unlock();
    // The destructor does not run after a throw here, and by now neither the gate nor a shared
    // hold is left behind.
    if (!shared_) {
        throw ELockTimeout(object.Name());
    }
}

TCRVFileObject::ReadLock::~ReadLock() {
    // False when the thread already held the monitor; that exclusive hold is released by Unlock,
    // not here.
    if (shared_) {
        object_.FReaders.unlock_shared();
    }
}

void TCRVFileObject::SetFileData(std::unique_ptr<TPassFile> data) noexcept {
    FFileData = std::move(data);
}

std::unique_ptr<TPassFile> TCRVFileObject::ReleaseFileData() noexcept {
    return std::move(FFileData);
}

void TCRVFileObject::SetKeyBytes(std::span<const std::uint8_t> bytes) {
    // Must come before first<32>(), which is undefined on a shorter span.
    if (bytes.size() != FKey.size()) {
        throw EInvalidFileFormat();
    }
    FKey = TKey256(bytes.first<32>());
}

void TCRVFileObject::AssignTo(TCRVItem& dest) const {
    TCRVItem::AssignTo(dest);
    auto* file = dynamic_cast<TCRVFileObject*>(&dest);
    // A copy onto itself has to stop here, or clearing the target's permissions would empty the
    // source before the loop reads it. A target of another class gets the base part only.
    if (file == nullptr || file == this) {
        return;
    }
    file->FSize = FSize;
    file->FAccessUsers.Clear();
    for (const TCRVAccessRights& rights : FAccessUsers) {
        rights.AssignTo(file->FAccessUsers.Add());
    }
    file->FRWUsers = FRWUsers;
    file->FLogAccess = FLogAccess;
    file->FReasonDelete = FReasonDelete;
    file->FEntriesCount = FEntriesCount;
    file->FKeyType = FKeyType;
    file->FKey = FKey;
}

void TCRVFileObject::SaveToXML(pugi::xml_node node) const {
    TCRVItem::SaveToXML(node);
    if (FSize > 0) {
        SetXmlAttr(node, "Size", std::to_string(FSize));
    }
    if (FEntriesCount > 0) {
        SetXmlAttr(node, "EntriesCount", std::to_string(FEntriesCount));
    }
    SetXmlFlag(node, "LogAccess", FLogAccess);
    SetXmlFlag(node, "ReasonDelete", FReasonDelete);
    if (!FRWUsers.empty()) {
        WriteXmlLines(node, "RWUsers", "User", "Value", FRWUsers, false);
    }
    if (FKeyType != 0) {
        SetXmlAttr(node, "KeyType", std::to_string(FKeyType));
    }
}

namespace {

// These values index kFileOwnXmlAttrs and the values read from it, so both lists must keep the
// same order, with the count last.
enum FileXmlAttr : std::size_t {
    fxSize,
    fxKeyType,
    fxLogAccess,
    fxReasonDelete,
    fxEntriesCount,
    fxFileAttrCount
};
constexpr std::array<std::string_view, fxFileAttrCount> kFileOwnXmlAttrs = {
    "Size", "KeyType", "LogAccess", "ReasonDelete", "EntriesCount"};

}  // namespace

void TCRVFileObject::LoadFromXML(const pugi::xml_node& node) {
    static constexpr auto kAllNames = JoinXmlAttrNames(kItemXmlAttrs, kFileOwnXmlAttrs);
    static constexpr XmlAttrNames kNames(kAllNames);
    const XmlAttrValues all(node, kNames);
    // Outside the try block, so an error in the base attributes reaches the caller, unlike one in
    // the own part.
    ReadItemXml(all.Part<0, kItemXmlAttrs.size()>());
    const auto attrs = all.Part<kItemXmlAttrs.size(), fxFileAttrCount>();
    // The order decides what survives an error: if KeyType raises, Size is already set, while the
    // flags, permissions and RWUsers keep their earlier values.
    try {
        if (const TOptionalValue& size = attrs[fxSize]) {
            FSize = XmlInt64(*size);
        }
        FKeyType = VarAsInteger(attrs[fxKeyType], 0);
        FLogAccess = VarAsBoolean(attrs[fxLogAccess], false);
        FReasonDelete = VarAsBoolean(attrs[fxReasonDelete], false);
        // A missing count keeps the present one, as a missing Size does, whereas a missing KeyType
        // or flag goes back to its default.
        FEntriesCount = VarAsInteger(attrs[fxEntriesCount], FEntriesCount);
        if (const pugi::xml_node rights = FindXmlChild(node, "AccessRights")) {
            FAccessUsers.Clear();
            for (const pugi::xml_node& client : XmlElements(rights)) {
                FAccessUsers.Add().LoadFromXML(client);
            }
        }
        FRWUsers = ReadXmlLines(node, "RWUsers", "Value", true);
    } catch (const Exception&) {
        // The object keeps what was read up to the value that failed.
    }
}

// The change numbers are left alone, so numbers given out by NoteChange are not repeated after a
// reload.
void TCRVFileObject::ResetForReload() {
    TCRVItem::ResetForReload();
    FSize = 0;
    FLockedBy.clear();
    FAccessUsers.Clear();
    FFileData.reset();
    FRWUsers.clear();
    FFileModified = false;
    FBasicAccess = false;
    FLogAccess = false;
    FEntriesCount = 0;
    FReasonDelete = false;
    FKey.Clear();
    FKeyType = 0;
    FFileInfo.reset();
    FFailCounter = 0;
}

std::string TCRVFileObject::KeyToHex(const TKey256& key) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(key.size() * 2);
    for (std::size_t i = 0; i < key.size(); ++i) {
        // High half first: the byte 0x3A becomes "3", then "A".
        hex += kDigits[key[i] >> 4];
        hex += kDigits[key[i] & 0x0F];
    }
    return hex;
}

// ---- TCRVFileObjects ----

std::string TCRVFileObjects::GetDbName(std::string_view id) const {
    if (id.empty()) {
        return {};
    }
    // The shared pointer keeps the object alive while its name is copied.
    const std::shared_ptr<TCRVFileObject> file = FindByID(id);
    return file != nullptr ? file->Name() : std::string();
}

void TCRVFileObjects::SaveToXML(pugi::xml_node node) const {
    pugi::xml_node files = node.append_child("PasswordFiles");
    for (const TCRVFileObject& file : *this) {
        pugi::xml_node element = files.append_child("FileObject");
        file.SaveToXML(element);
        pugi::xml_node rights = element.append_child("AccessRights");
        for (const TCRVAccessRights& permission : file.AccessUsers()) {
            permission.SaveToXML(rights.append_child("Client"));
        }
    }
}

void TCRVFileObjects::LoadFromXML(const pugi::xml_node& node) {
    Clear();
    for (const pugi::xml_node& child : XmlElements(node.child("PasswordFiles"))) {
        // An error in one object's base part ends the loop, with the objects read before it still
        // in the collection.
        AddFromXml().LoadFromXML(child);
    }
}

}  // namespace cv
