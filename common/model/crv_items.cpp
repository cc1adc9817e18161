/*
 * Holds the state of objects managed by identifier, moves it to and from XML, and finds the
 * objects in their collections by identifier, name or directory id. An object keeps back pointers
 * to the collections that hold it; a setter that alters a look-up key stores the text first and
 * then tells those collections, whose index answers the look-ups. Loading takes an element's
 * attributes in one pass, hands the base its part, then the directory object its own, with group
 * membership last. Code that alters a key without its setter must call KeysChanged itself, as
 * AssignTo and ResetForReload do.
 */
#include "common/model/crv_items.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>

#include "common/model/object_xml.h"
#include "common/passfile/utils.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace cv {

// ---- TCRVItem ----

const TClassInfo& TCRVItem::StaticClassInfo() {
    // Built on the first call and shared from then on. The name, ID, AzureId and TenantId are
    // registered with their setters because those also tell the collections' indexes.
    static const TClassInfo info =
        TClassBuilder<TCRVItem>("TCRVItem")
            .String("name", &TCRVItem::FName, &TCRVItem::SetName)
            .String("ID", &TCRVItem::FID, &TCRVItem::SetID)
            .Bool("IsFolder", &TCRVItem::FIsFolder)
            .Stored(false)
            .DateTime("Created", &TCRVItem::FCreated)
            .DateTime("LastModified", &TCRVItem::FLastModified)
            .DateTime("LastAccessed", &TCRVItem::FLastAccessed)
            .Bool("Disabled", &TCRVItem::FDisabled, &TCRVItem::SetDisabled)
            .String("Description", &TCRVItem::FDescription, &TCRVItem::SetDescription)
            .String("AdsPath", &TCRVItem::AdsPath, &TCRVItem::SetAdsPath)
            .String("GUID", &TCRVItem::GUID, &TCRVItem::SetGUID)
            .String("AzureId", &TCRVItem::AzureId, &TCRVItem::SetAzureId)
            .String("TenantId", &TCRVItem::TenantId, &TCRVItem::SetTenantId)
            .Integer("AuthMode", &TCRVItem::FAuthMode, &TCRVItem::SetAuthMode)
            .Build();
    return info;
}

TCRVItem::TCRVItem() : FID(GenerateGUID()) {}

// FID stays empty until ReadItemXml takes it from the element or draws one.
TCRVItem::TCRVItem(TIdFromXml /*tag*/) : FIdFromXml(true) {}

void TCRVItem::AssignTo(TCRVItem& dest) const {
    if (&dest == this) {
        return;
    }
    // The two keys go through their setters so that dest's collections index them anew; the fields
    // below are written directly, which leaves dest's change flag as it was.
    dest.SetName(FName);
    dest.SetID(FID);
    dest.FIsFolder = FIsFolder;
    dest.FLastModified = FLastModified;
    dest.FCreated = FCreated;
    dest.FLastAccessed = FLastAccessed;
    dest.FDisabled = FDisabled;
    dest.FDescription = FDescription;
    const DirectoryLinks& links = Links();
    dest.PutLink(&DirectoryLinks::adsPath, links.adsPath);
    dest.PutLink(&DirectoryLinks::guid, links.guid);
    const bool newId = dest.PutLink(&DirectoryLinks::azureId, links.azureId);
    // PutLink stands first because || stops at the first true operand: with newId in front, a new
    // AzureId would keep the TenantId from being copied. Both links are stored before the index is
    // told, once for the pair.
    if (dest.PutLink(&DirectoryLinks::tenantId, links.tenantId) || newId) {
        dest.KeysChanged(ItemIndex::kDirectory);
    }
}

void TCRVItem::SaveToXML(pugi::xml_node node) const {
    // Emptying the node here means that a derived class must call this method before it writes its
    // own values. AuthMode is not written by the base.
    ClearXmlNode(node);
    SetXmlAttr(node, "Name", FName);
    SetXmlAttr(node, "Id", FID);
    SetXmlFlag(node, "IsFolder", FIsFolder);
    SetXmlDate(node, "LastModified", FLastModified);
    SetXmlDate(node, "Created", FCreated);
    SetXmlDate(node, "LastAccessed", FLastAccessed);
    SetXmlText(node, "Description", FDescription);
    const DirectoryLinks& links = Links();
    SetXmlText(node, "AdsPath", links.adsPath);
    SetXmlText(node, "AdsGUID", links.guid);
    SetXmlText(node, "AzureId", links.azureId);
    SetXmlText(node, "TenantId", links.tenantId);
    SetXmlFlag(node, "Disabled", FDisabled);
}

namespace {

// Positions in kItemXmlAttrs, so the two must list the attributes in the same order. The
// static_assert in ReadItemXml compares the counts and would not notice two swapped names.
enum ItemXmlAttr : std::size_t {
    ixName,
    ixId,
    ixIsFolder,
    ixLastModified,
    ixCreated,
    ixLastAccessed,
    ixDisabled,
    ixDescription,
    ixAdsPath,
    ixAdsGUID,
    ixAzureId,
    ixTenantId,
    ixItemAttrCount
};

// Continues the numbering after the base's 12 attributes, so axDN is 12 and axAuthMode 16,
// matching kAdObjectOwnXmlAttrs joined behind kItemXmlAttrs.
enum AdObjectXmlAttr : std::size_t {
    axDN = ixItemAttrCount,
    axEmail,
    axAdsSync,
    axDepartment,
    axAuthMode,
};

}  // namespace

void TCRVItem::LoadFromXML(const pugi::xml_node& node) {
    static constexpr XmlAttrNames kNames(kItemXmlAttrs);
    const XmlAttrValues attrs(node, kNames);
    ReadItemXml(attrs.Part<0, kItemXmlAttrs.size()>());
}

void TCRVItem::ReadItemXml(std::span<const TOptionalValue, kItemXmlAttrs.size()> attrs) {
    static_assert(kItemXmlAttrs.size() == ixItemAttrCount);
    if (attrs[ixName]) {
        SetName(*attrs[ixName]);
    }
    // An element without an Id leaves an existing identifier alone, unless the object was made
    // with TIdFromXml or has been reset for a reload; then a new one is drawn.
    if (attrs[ixId]) {
        SetID(*attrs[ixId]);
    } else if (FIdFromXml) {
        SetID(GenerateGUID());
    }
    // Cleared once the identifier is settled, so a later load of an element without an Id keeps
    // it.
    FIdFromXml = false;
    // The order of reading decides what survives a bad value: if Created does not convert,
    // IsFolder and LastModified are already taken, while LastAccessed, Disabled, the description
    // and the links stay as they were.
    try {
        FIsFolder = VarAsBoolean(attrs[ixIsFolder], false);
        // A missing LastModified keeps the present value, whereas a missing Created or
        // LastAccessed becomes 0.
        FLastModified = VarAsFloat(attrs[ixLastModified], FLastModified);
        FCreated = VarAsFloat(attrs[ixCreated], 0);
        FLastAccessed = VarAsFloat(attrs[ixLastAccessed], 0);
        // From here the values pass through setters that, except for AdsPath, raise the change
        // flag when a value differs, so an object can count as changed right after loading.
        SetDisabled(VarAsBoolean(attrs[ixDisabled], false));
        // A missing text keeps the one there: setting it to itself changes nothing.
        if (attrs[ixDescription]) {
            SetDescription(*attrs[ixDescription]);
        }
        if (attrs[ixAdsPath]) {
            SetAdsPath(*attrs[ixAdsPath]);
        }
        if (attrs[ixAdsGUID]) {
            SetGUID(*attrs[ixAdsGUID]);
        }
        if (attrs[ixAzureId]) {
            SetAzureId(*attrs[ixAzureId]);
        }
        if (attrs[ixTenantId]) {
            SetTenantId(*attrs[ixTenantId]);
        }
    } catch (const Exception&) {
        // A value that does not convert ends the base reading; the attributes
        // not read yet keep their values.
    }
}

void TCRVItem::ResetForReload() {
    // Goes through the setter so that the old name leaves the indexes. FID is kept, and if the
    // element read next has the same Id, SetID finds no difference and the index is not touched.
    SetName({});
    FIsFolder = false;
    FCreated = 0;
    FLastModified = 0;
    FLastAccessed = 0;
    FDisabled = false;
    FDescription.clear();
    // Must be read before the links are reset, since AzureId is empty afterwards. Without an
    // AzureId there is no directory entry to withdraw, as an empty object id finds nothing.
    const bool directoryKey = !AzureId().empty();
    links_.Reset();
    if (directoryKey) {
        KeysChanged(ItemIndex::kDirectory);
    }
    FAuthMode = 0;
    FChanged = false;
    // Makes the next load draw a new identifier if its element has none, as for a new object.
    FIdFromXml = true;
}

void TCRVItem::Lock() {
    // The wait ends after kLockTimeout, 60 seconds. Because the exception leaves before a
    // std::lock_guard is constructed, no unlock follows for a lock that was not obtained.
    if (!FLock.try_lock_for(kLockTimeout)) {
        throw ELockTimeout(FName);
    }
}

// False means the monitor was not entered and Unlock must not be called. The mutex is recursive,
// so each success needs its own Unlock from the same thread.
bool TCRVItem::TryLockFor(std::chrono::milliseconds timeout) {
    return FLock.try_lock_for(timeout);
}

void TCRVItem::Unlock() {
    FLock.unlock();
}

void TCRVItem::SetName(std::string_view value) {
    // The comparison is exact, so a change from "bob" to "Bob" is stored and indexed too. Unlike
    // SetDescription, this does not raise the change flag.
    if (FName != value) {
        FName.assign(value);
        KeysChanged(ItemIndex::kName);
    }
}

void TCRVItem::SetID(std::string_view value) {
    if (FID != value) {
        FID.assign(value);
        KeysChanged(ItemIndex::kId);
    }
}

// The first collection goes into owner_, so an object held in one place needs no vector storage. A
// collection that holds the object twice is recorded twice.
void TCRVItem::JoinedBy(TCRVItems& items) {
    if (owner_ == nullptr) {
        owner_ = &items;
    } else {
        moreOwners_.push_back(&items);
    }
}

// Removes one record per call, matching one place in the collection. For an object held twice by
// the same collection, the first call clears owner_ and the second erases the entry in
// moreOwners_.
void TCRVItem::LeftBy(const TCRVItems& items) noexcept {
    if (owner_ == &items) {
        owner_ = nullptr;
    } else if (const auto it = std::find(moreOwners_.begin(), moreOwners_.end(), &items);
               it != moreOwners_.end()) {
        moreOwners_.erase(it);
    }
}

void TCRVItem::KeysChanged(std::uint8_t keys) const noexcept {
    // owner_ can be null while moreOwners_ still has entries, because LeftBy does not move one up;
    // both have to be looked at.
    if (owner_ != nullptr) {
        owner_->index_.Changed(*this, keys);
    }
    for (TCRVItems* items : moreOwners_) {
        items->index_.Changed(*this, keys);
    }
}

void TCRVItem::SetDisabled(bool value) {
    Change(FDisabled, value);
}

void TCRVItem::SetDescription(std::string_view value) {
    Change(FDescription, value);
}

void TCRVItem::SetGUID(std::string_view value) {
    // PutLink comes first so that it runs even when the object is already marked changed. The GUID
    // is not an indexed key, so no collection is told.
    FChanged = PutLink(&DirectoryLinks::guid, value) || FChanged;
}

void TCRVItem::SetAzureId(std::string_view value) {
    if (PutLink(&DirectoryLinks::azureId, value)) {
        FChanged = true;
        KeysChanged(ItemIndex::kDirectory);
    }
}

void TCRVItem::SetTenantId(std::string_view value) {
    if (PutLink(&DirectoryLinks::tenantId, value)) {
        FChanged = true;
        KeysChanged(ItemIndex::kDirectory);
    }
}

// Stores one link, chosen by member pointer, and reports whether it differed. Raising the change
// flag and telling the indexes is left to the callers, because AssignTo wants the first left out
// and a single notice for two links.
bool TCRVItem::PutLink(std::string DirectoryLinks::*field, std::string_view value) {
    DirectoryLinks* links = links_.Get();
    if (links == nullptr) {
        // An empty text equals what Links() already shows for a part not made, so the part is not
        // created for it.
        if (value.empty()) {
            return false;
        }
        links = &links_.Make();
    }
    std::string& text = links->*field;
    if (text == value) {
        return false;
    }
    text.assign(value);
    return true;
}

void TCRVItem::SetAuthMode(std::uint32_t value) {
    // Marks the object changed; CopyAuthModeTo is the way to carry the mode over without that.
    Change(FAuthMode, value);
}

// ---- TCRVItems ----

namespace {

// Walks the collection in order, for keys the index does not answer: the GUID, and the object id
// without its tenant.
template <class Pred>
std::shared_ptr<TCRVItem> FindFirst(const TCRVItems& items, Pred pred) {
    for (std::size_t i = 0; i < items.Count(); ++i) {
        if (pred(items[i])) {
            return items.Item(i);
        }
    }
    return nullptr;
}

}  // namespace

TCRVItems::~TCRVItems() {
    // Objects others still hold must not tell a collection that is gone.
    for (const std::shared_ptr<TCRVItem>& item : SharedItems()) {
        // Runs once for each place, so an object held twice loses both records. The index needs no
        // update, as it is destroyed with the collection.
        item->LeftBy(*this);
    }
}

void TCRVItems::ItemEntered(TCRVItem& item) {
    // The index comes first because JoinedBy may fail to allocate. The entry is then taken back,
    // so that the index does not keep a pointer to an object that has no record of this
    // collection.
    index_.Entered(item);
    try {
        item.JoinedBy(*this);
    } catch (...) {
        index_.Left(item);
        throw;
    }
}

void TCRVItems::ItemLeft(TCRVItem& item) noexcept {
    item.LeftBy(*this);
    index_.Left(item);
}

// Turns the index's unordered raw pointers into one owning result. The pointers must be used
// before the collection changes.
std::shared_ptr<TCRVItem> TCRVItems::FirstOf(const std::vector<TCRVItem*>& found) const {
    if (found.empty()) {
        return nullptr;
    }
    if (found.size() == 1) {
        // shared_from_this is valid because the collection holds its objects by shared_ptr.
        return found.front()->shared_from_this();
    }
    // Keys shared by more than one object are rare (names kept from before
    // a rule): only these read the collection for its order.
    for (const std::shared_ptr<TCRVItem>& item : SharedItems()) {
        if (std::find(found.begin(), found.end(), item.get()) != found.end()) {
            return item;
        }
    }
    return nullptr;
}

std::shared_ptr<TCRVItem> TCRVItems::FindByID(std::string_view id) const {
    return FirstOf(index_.WithId(id));
}

std::shared_ptr<TCRVItem> TCRVItems::FindNamed(std::string_view name) const {
    return FirstOf(Named(name));
}

std::shared_ptr<TCRVItem> TCRVItems::FindByGUID(std::string_view guid) const {
    if (guid.empty()) {
        return nullptr;
    }
    return FindFirst(*this, [&](const TCRVItem& item) { return SameText(item.GUID(), guid); });
}

std::shared_ptr<TCRVItem> TCRVItems::FindByAzureId(std::string_view azureId) const {
    if (azureId.empty()) {
        return nullptr;
    }
    // The tenant is not compared: if two providers issued the same object id, the earlier object
    // in the collection is returned.
    return FindFirst(*this,
                     [&](const TCRVItem& item) { return SameText(item.AzureId(), azureId); });
}

std::shared_ptr<TCRVItem> TCRVItems::FindByAzureId(std::string_view tenantId,
                                                   std::string_view azureId) const {
    return FirstOf(index_.WithDirectoryId(tenantId, azureId));
}

std::string TCRVItems::GetName(std::string_view id) const {
    const std::shared_ptr<TCRVItem> item = FindByID(id);
    return item != nullptr ? item->Name() : "<Unknown>";
}

std::string TCRVItems::GetUniqueName(std::string_view base) const {
    // Takes the lowest free number, gaps included: with "Group2" and "Group4" present, "Group"
    // gives "Group3". The name is not reserved, so a second call before an object takes it returns
    // the same one.
    for (std::size_t n = 2;; ++n) {
        std::string name = std::string(base) + std::to_string(n);
        if (!NameTaken(name)) {
            return name;
        }
    }
}

// ---- TCrvAdObject ----

const TClassInfo& TCrvAdObject::StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TCrvAdObject>("TCrvAdObject", TCRVItem::StaticClassInfo())
            .Strings("MemberOfGroups", &TCrvAdObject::FMemberOfGroups)
            .String("DN", &TCrvAdObject::DN, &TCrvAdObject::SetDN)
            .String("Email", &TCrvAdObject::FEmail)
            .String("Department", &TCrvAdObject::FDepartment, &TCrvAdObject::SetDepartment)
            .Bool("AdsSync", &TCrvAdObject::FAdsSync)
            .Build();
    return info;
}

void TCrvAdObject::AssignTo(TCRVItem& dest) const {
    TCRVItem::AssignTo(dest);
    // A dest of another class has received the base fields and is left at that.
    auto* ad = dynamic_cast<TCrvAdObject*>(&dest);
    if (ad == nullptr || ad == this) {
        return;
    }
    ad->FMemberOfGroups = FMemberOfGroups;
    ad->FEmail = FEmail;
    ad->FAdsSync = FAdsSync;
    // Written directly instead of through SetDN, so that copying does not mark dest changed.
    ad->FDN = FDN;
    CopyAuthModeTo(*ad);
}

void TCrvAdObject::SaveToXML(pugi::xml_node node) const {
    TCRVItem::SaveToXML(node);
    // An empty list is left out; ReadMemberOfGroups takes a missing list as no memberships.
    if (!FMemberOfGroups.empty()) {
        WriteXmlLines(node, "MemberOfGroups", "Group", "Id", FMemberOfGroups, true);
    }
    SetXmlText(node, "Email", FEmail);
    SetXmlFlag(node, "AdsSync", FAdsSync);
    SetXmlText(node, "DN", DN());
    SetXmlText(node, "Department", FDepartment);
    if (AuthMode() != 0) {
        SetXmlAttr(node, "AuthMode", std::to_string(AuthMode()));
    }
}

void TCrvAdObject::LoadFromXML(const pugi::xml_node& node) {
    static constexpr XmlAttrNames kNames(kAdObjectXmlAttrs);
    const XmlAttrValues attrs(node, kNames);
    // Passes the first 12 values to the base's reader instead of calling TCRVItem::LoadFromXML,
    // which would go through the node's attributes again.
    ReadItemXml(attrs.Part<0, kItemXmlAttrs.size()>());
    ReadAdObjectXml(node, attrs.Part<0, kAdObjectXmlAttrs.size()>());
}

void TCrvAdObject::ReadAdObjectXml(
    const pugi::xml_node& node, std::span<const TOptionalValue, kAdObjectXmlAttrs.size()> attrs) {
    try {
        // A missing DN keeps the stored one; the derived form needs no storing.
        if (const TOptionalValue& dn = attrs[axDN]) {
            SetDN(*dn);
        }
        // Unlike a missing DN, a missing Email, AdsSync, Department or AuthMode resets the value.
        if (const TOptionalValue& email = attrs[axEmail]) {
            FEmail.assign(*email);
        } else {
            FEmail.clear();
        }
        FAdsSync = VarAsBoolean(attrs[axAdsSync], false);
        SetDepartment(attrs[axDepartment].value_or(std::string_view()));
        SetAuthMode(static_cast<std::uint32_t>(VarAsInteger(attrs[axAuthMode], 0)));
    } catch (...) {
        // The membership kept for its room is not what the object now has.
        if (memberOfGroupsKept_) {
            FMemberOfGroups.clear();
            memberOfGroupsKept_ = false;
        }
        throw;
    }
    // Read last, so a failed attribute leaves the membership of an object that was not reset as it
    // was.
    ReadMemberOfGroups(node);
}

void TCrvAdObject::ReadMemberOfGroups(const pugi::xml_node& node) {
    // From here on the list is replaced by what the element holds, so it no longer counts as kept
    // from before the reset.
    memberOfGroupsKept_ = false;
    const pugi::xml_node list = FindXmlChild(node, "MemberOfGroups");
    if (!list) {
        FMemberOfGroups.clear();
        return;
    }
    const XmlElementRange lines = XmlElements(list);
    // Counting walks the lines an extra time, so it is done just for a list that has no room yet.
    if (FMemberOfGroups.capacity() == 0) {
        FMemberOfGroups.reserve(
            static_cast<std::size_t>(std::distance(lines.begin(), lines.end())));
    }
    // The lines as they come, into the texts the list has; a list written
    // by SaveToXML is sorted and holds each identifier once already, and any
    // other is put in order below.
    std::size_t count = 0;
    // Stays true while the identifiers rise strictly. For A, C, B the last comparison finds C
    // above B; for "a", "A" the result is 0, so a duplicate also leads to the rebuild below.
    bool ordered = true;
    for (const pugi::xml_node& child : lines) {
        const TOptionalValue id = FindXmlAttr(child, "Id");
        if (!id) {
            continue;
        }
        if (count > 0 && CompareText(FMemberOfGroups[count - 1], *id) >= 0) {
            ordered = false;
        }
        // Overwrites old texts while there are any, then appends. With three old texts and five
        // lines, three are assigned and two added; with two lines, the resize below drops the
        // third old text.
        if (count < FMemberOfGroups.size()) {
            FMemberOfGroups[count].assign(*id);
        } else {
            FMemberOfGroups.emplace_back(*id);
        }
        ++count;
    }
    FMemberOfGroups.resize(count);
    if (!ordered) {
        std::vector<std::string> read = std::move(FMemberOfGroups);
        // A moved-from vector has no specified content, so it is emptied before the sorted
        // insertions.
        FMemberOfGroups.clear();
        for (const std::string& line : read) {
            AddMemberOf(line);
        }
    }
}

void TCrvAdObject::AddMemberOf(std::string_view groupId) {
    AddSortedUnique(FMemberOfGroups, groupId);
}

void TCrvAdObject::ResetForReload() {
    TCRVItem::ResetForReload();
    // Kept for the room its texts take; the load replaces it.
    memberOfGroupsKept_ = true;
    FDN.clear();
    FEmail.clear();
    FDepartment.clear();
    FAdsSync = false;
}

std::string TCrvAdObject::DN() const {
    if (FDN.empty()) {
        const std::size_t slash = AdsPath().rfind('/');
        if (slash != std::string::npos) {
            return AdsPath().substr(slash + 1);
        }
    }
    return FDN;
}

void TCrvAdObject::SetDN(std::string_view value) {
    Change(FDN, value);
}

void TCrvAdObject::SetDepartment(std::string_view value) {
    Change(FDepartment, value);
}

std::string TCrvAdObject::GetDomain() const {
    // Upper case makes the searches below ignore ASCII case and gives the result its form. A
    // stored DN takes precedence over AdsPath.
    const std::string path = UpperCaseAscii(!FDN.empty() ? FDN : AdsPath());
    std::string result;
    if (path.find("WINNT://") != std::string::npos) {
        const std::size_t start = path.find("://") + 3;
        const std::size_t end = path.find('/', start);
        if (end != std::string::npos) {
            result = TrimText(std::string_view(path).substr(start, end - start));
        }
        return result;
    }
    // For "CN=x,DC=corp,DC=com" the first part starts at 8 and ends at the comma at 12, the second
    // starts at 16 and runs to the end: "CORP.COM". "DC=corp,OU=x" gives "CORP." because the dot
    // follows the comma, not the next part.
    for (std::size_t at = path.find("DC="); at != std::string::npos;
         at = path.find("DC=", at + 3)) {
        const std::size_t start = at + 3;
        const std::size_t comma = path.find(',', start);
        result += TrimText(std::string_view(path).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma != std::string::npos) {
            result += '.';
        }
    }
    return result;
}

// ---- SCIM texts ----

std::string JsonText(const nlohmann::json& value) {
    // dump() would put a string in quotes and escape it, so strings are taken directly; the number
    // 5 becomes "5" and null becomes "null".
    return value.is_string() ? value.get<std::string>() : value.dump();
}

nlohmann::ordered_json ScimResourceType(std::string_view name, std::string_view endpoint,
                                        std::string_view description, std::string_view schemaId) {
    // ordered_json keeps members in the order they are added, so the order of these assignments is
    // the order of the output.
    nlohmann::ordered_json type;
    type["schemas"] = nlohmann::ordered_json::array({kScimResourceTypeSchema});
    type["id"] = name;
    type["name"] = name;
    type["endpoint"] = endpoint;
    type["description"] = description;
    type["schema"] = schemaId;
    return type;
}

nlohmann::ordered_json ScimSchemaAttribute(std::string_view name, std::string_view type,
                                           bool multiValued, std::string_view description,
                                           bool required, std::optional<bool> caseExact,
                                           std::string_view mutability, std::string_view returned,
                                           std::string_view uniqueness) {
    const auto word = [](bool value) { return value ? "true" : "false"; };
    nlohmann::ordered_json attribute;
    attribute["name"] = name;
    attribute["type"] = type;
    attribute["multiValued"] = word(multiValued);
    attribute["description"] = description;
    attribute["required"] = word(required);
    // No value leaves the member out, which differs from false, written as "false".
    if (caseExact) {
        attribute["caseExact"] = word(*caseExact);
    }
    attribute["mutability"] = mutability;
    attribute["returned"] = returned;
    attribute["uniqueness"] = uniqueness;
    return attribute;
}

// ---- TCrvAdObjects ----

std::shared_ptr<TCRVItem> TCrvAdObjects::FindNamed(std::string_view name) const {
    std::vector<TCRVItem*> alike = Named(name);
    // A name that matched before the Unicode rule still finds what it found,
    // also where names from before the rule are one. Names equal but for
    // ASCII case have equal keys, so they are among those found.
    std::vector<TCRVItem*> same;
    for (TCRVItem* item : alike) {
        if (SameText(item->Name(), name)) {
            same.push_back(item);
        }
    }
    // A match equal but for ASCII case wins even when another match stands earlier in the
    // collection.
    return FirstOf(same.empty() ? alike : same);
}

std::shared_ptr<TCRVItem> TCrvAdObjects::FindNameTaken(std::string_view name,
                                                       std::string_view exceptId) const {
    std::vector<TCRVItem*> others = Named(name);
    const std::vector<TCRVItem*> alike = LookAlikes(name);
    // An object may come from both look-ups; the repetition is harmless because FirstOf just tests
    // whether an object is among those found.
    others.insert(others.end(), alike.begin(), alike.end());
    // Leaving out the object being renamed lets "bob" become "Bob". NameTaken passes an empty
    // identifier, which excludes no object that has one.
    std::erase_if(others, [&](const TCRVItem* item) { return SameText(item->ID(), exceptId); });
    return FirstOf(others);
}

nlohmann::ordered_json TCrvAdObjects::GetScimList() const {
    // Starts as an array so that a collection without matches gives [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < Count(); ++i) {
        const auto* object = dynamic_cast<const TCrvAdObject*>(&(*this)[i]);
        // Tests the one bit, so other modes may be set too: 0x11 is listed, 0x8 is not.
        if (object != nullptr && (object->AuthMode() & amOidc) != 0) {
            list.push_back(object->GetScimObject());
        }
    }
    return list;
}

}  // namespace cv
