#pragma once
// The common base of the objects the server manages by identifier (users,
// groups, databases, policies, alerts), their keyed collections, and the
// directory-backed base of users and groups.
//
// Items are shared: a collection holds each item by std::shared_ptr and
// every look-up hands out a shared_ptr, so a connection that keeps an account
// or a database keeps it alive when the collection changes. The classes are
// otherwise plain: the server guards its collections with the settings
// storage's lock and a single object with the object's own monitor (Lock).

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "common/model/item_index.h"
#include "common/model/lazy_part.h"
#include "common/model/object_names.h"
#include "common/model/object_xml.h"
#include "common/model/shared_collection.h"
#include "common/passfile/properties.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"

namespace cv {

// AuthMode bits of users and groups; other items leave AuthMode 0.
enum TAuthModeBits : std::uint32_t {
    amPassword = 0x1,      // the server's own pass hash
    amWindows = 0x2,       // password checked by the domain
    amSingleSignOn = 0x4,  // single sign-on allowed
    amEntraId = 0x8,       // Entra ID account or group
    amOidc = 0x10,         // OpenID Connect account or group; only these are in SCIM lists
};

// Lock gave up waiting for an object's monitor.
class ELockTimeout : public Exception {
  public:
    explicit ELockTimeout(const std::string& name)
        : Exception("Timed out waiting for the object \"" + name + "\" to become free.") {}
};

class TCRVItems;

class TCRVItem : public TPersistent, public std::enable_shared_from_this<TCRVItem> {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // How long Lock waits for the monitor.
    static constexpr std::chrono::milliseconds kLockTimeout{60000};

    // A new object with a new identifier; everything else empty, false or 0.
    TCRVItem();
    // For the collections' XML loaders: the identifier comes from the element
    // LoadFromXML reads next, and is drawn there only when the element names
    // none, so no identifier is made just to be overwritten.
    struct TIdFromXml {};
    explicit TCRVItem(TIdFromXml tag);
    ~TCRVItem() override = default;
    TCRVItem(const TCRVItem&) = delete;
    TCRVItem& operator=(const TCRVItem&) = delete;

    // Copies this object into dest: the base copies the identity, dates,
    // flags and directory links (not AuthMode and not the change flag); each
    // derived class adds its own fields when dest is of its class.
    virtual void AssignTo(TCRVItem& dest) const;
    void Assign(const TCRVItem& source) { source.AssignTo(*this); }

    // The object XML form. Saving first empties the node. Loading ignores
    // every error in the base attributes (a value that does not convert ends
    // their reading); errors in a derived class's attributes reach the caller.
    virtual void SaveToXML(pugi::xml_node node) const;
    virtual void LoadFromXML(const pugi::xml_node& node);

    // The object's monitor. It is re-entrant for the thread that holds it.
    // Lock raises ELockTimeout after kLockTimeout without entering, so the
    // guarded work cannot run unlocked; lock/unlock serve std::lock_guard.
    virtual void Lock();
    virtual bool TryLockFor(std::chrono::milliseconds timeout);
    virtual void Unlock();
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    // A change of the name or the identifier is told to every collection
    // that holds the object, for its look-ups.
    const std::string& Name() const noexcept { return FName; }
    void SetName(std::string_view value);
    const std::string& ID() const noexcept { return FID; }
    void SetID(std::string_view value);
    bool IsFolder() const noexcept { return FIsFolder; }
    void SetIsFolder(bool value) noexcept { FIsFolder = value; }
    TDateTime Created() const noexcept { return FCreated; }
    void SetCreated(TDateTime value) noexcept { FCreated = value; }
    TDateTime LastModified() const noexcept { return FLastModified; }
    void SetLastModified(TDateTime value) noexcept { FLastModified = value; }
    TDateTime LastAccessed() const noexcept { return FLastAccessed; }
    void SetLastAccessed(TDateTime value) noexcept { FLastAccessed = value; }
    const std::string& AdsPath() const noexcept { return Links().adsPath; }
    void SetAdsPath(std::string_view value) { PutLink(&DirectoryLinks::adsPath, value); }

    // These setters mark the object changed when the value differs (texts
    // compared exactly). A new AzureId or TenantId is told to the
    // collections that hold the object, as a new name is.
    bool Disabled() const noexcept { return FDisabled; }
    void SetDisabled(bool value);
    const std::string& Description() const noexcept { return FDescription; }
    void SetDescription(std::string_view value);
    const std::string& GUID() const noexcept { return Links().guid; }
    void SetGUID(std::string_view value);
    const std::string& AzureId() const noexcept { return Links().azureId; }
    void SetAzureId(std::string_view value);
    const std::string& TenantId() const noexcept { return Links().tenantId; }
    void SetTenantId(std::string_view value);
    std::uint32_t AuthMode() const noexcept { return FAuthMode; }
    void SetAuthMode(std::uint32_t value);

    // The object's change flag: set by the setters above, never cleared here;
    // whoever persists or synchronises the objects clears it.
    bool Changed() const noexcept { return FChanged; }
    void SetChanged(bool value) noexcept { FChanged = value; }

    // Returns the object to the state of one made with TIdFromXml, keeping
    // its identifier, its monitor and the room its texts took: a reader that
    // loads a new list into the objects of the list it replaces loads each
    // object's element into it after this, and the object then reads as a
    // new one loaded from the element would. Not for an object other threads
    // may be reading.
    virtual void ResetForReload();

  protected:
    // The attributes the base reads, and their reading from values taken in
    // one pass with those of the derived class (see JoinXmlAttrNames).
    static constexpr std::array<std::string_view, 12> kItemXmlAttrs = {
        "Name",     "Id",          "IsFolder", "LastModified", "Created", "LastAccessed",
        "Disabled", "Description", "AdsPath",  "AdsGUID",      "AzureId", "TenantId"};
    void ReadItemXml(std::span<const TOptionalValue, kItemXmlAttrs.size()> values);

    // Copies AuthMode without marking dest changed.
    void CopyAuthModeTo(TCRVItem& dest) const noexcept { dest.FAuthMode = FAuthMode; }
    // Stores value and marks the object changed when it differs.
    template <class V, class W>
    void Change(V& field, const W& value) {
        if (field != value) {
            field = value;
            FChanged = true;
        }
    }

  private:
    friend class TCRVItems;

    // The collections that hold the object, once for each place.
    void JoinedBy(TCRVItems& items);
    void LeftBy(const TCRVItems& items) noexcept;
    void KeysChanged(std::uint8_t keys) const noexcept;

    // The links of an object synchronised from a directory, which most
    // objects of a long list are not: they stay smaller, and quicker to make,
    // read and free, without the room for them (see TLazyPart).
    struct DirectoryLinks {
        std::string adsPath;
        std::string guid;
        std::string azureId;
        std::string tenantId;
    };
    // The part, or empty texts while it is not made.
    const DirectoryLinks& Links() const noexcept { return links_.GetOrDefaults(); }
    // Stores the text; true when it differs from the one there.
    bool PutLink(std::string DirectoryLinks::*field, std::string_view value);

    std::recursive_timed_mutex FLock;
    std::string FName;
    std::string FID;
    bool FIsFolder = false;
    TDateTime FCreated = 0;
    TDateTime FLastModified = 0;
    TDateTime FLastAccessed = 0;
    bool FDisabled = false;
    std::string FDescription;
    std::uint32_t FAuthMode = 0;
    bool FChanged = false;
    bool FIdFromXml = false;
    TLazyPart<DirectoryLinks> links_;
    TCRVItems* owner_ = nullptr;
    std::vector<TCRVItems*> moreOwners_;
};

// Keyed collection of items. Look-ups compare without regard to the case of
// ASCII letters (names of accounts and groups as people read them, see
// TCrvAdObjects), return the first match in collection order, and give null
// when nothing matches.
class TCRVItems : public TSharedCollection<TCRVItem> {
  public:
    TCRVItems() : TCRVItems(ItemIndex::Names::Text) {}
    ~TCRVItems() override;

    std::shared_ptr<TCRVItem> FindByID(std::string_view id) const;
    std::shared_ptr<TCRVItem> FindByName(std::string_view name) const { return FindNamed(name); }
    // The empty text finds nothing: it would match every object that has no
    // directory link.
    std::shared_ptr<TCRVItem> FindByGUID(std::string_view guid) const;
    std::shared_ptr<TCRVItem> FindByAzureId(std::string_view azureId) const;
    // The object with this object id at this Entra tenant or OpenID Connect
    // provider: two providers may issue the same object id, so sign-in must
    // match both. An empty object id finds nothing. Through the index, as
    // FindByID: provisioning asks it for each new account.
    std::shared_ptr<TCRVItem> FindByAzureId(std::string_view tenantId,
                                            std::string_view azureId) const;

    // The name of the object with the identifier, or "<Unknown>".
    std::string GetName(std::string_view id) const;
    // base followed by 2, 3, ... : the first such name no object has (nor
    // one it passes for, among accounts and groups). Never the base itself.
    std::string GetUniqueName(std::string_view base) const;

  protected:
    explicit TCRVItems(ItemIndex::Names names) : index_(names) {}

    std::shared_ptr<TCRVItem> NewItem() const override = 0;
    void ItemEntered(TCRVItem& item) override;
    void ItemLeft(TCRVItem& item) noexcept override;

    // The look-up by name behind FindByName.
    virtual std::shared_ptr<TCRVItem> FindNamed(std::string_view name) const;
    // Whether a new object may not take the name: GetUniqueName asks it.
    virtual bool NameTaken(std::string_view name) const { return FindNamed(name) != nullptr; }
    // The objects with the name by the collection's rule, in no order.
    std::vector<TCRVItem*> Named(std::string_view name) const { return index_.Named(name); }
    // The objects, in no order, whose names the name passes for
    // (NameRelation::LookAlike); none where names compare as text.
    std::vector<TCRVItem*> LookAlikes(std::string_view name) const {
        return index_.LookAlikes(name);
    }
    // The first of the objects in the collection's order, or null.
    std::shared_ptr<TCRVItem> FirstOf(const std::vector<TCRVItem*>& found) const;

  private:
    friend class TCRVItem;

    mutable ItemIndex index_;
};

// A collection of items of class T (derived from the item class of Base),
// with typed access.
template <class T, class Base = TCRVItems>
class TCRVItemsOf : public Base {
  public:
    using iterator = typename Base::template Iterator<typename Base::Items::const_iterator, T&>;
    using const_iterator =
        typename Base::template Iterator<typename Base::Items::const_iterator, const T&>;

    T& Add() { return static_cast<T&>(Base::Add()); }
    // A new item at the end for a loader that reads its XML next (see
    // TCRVItem::TIdFromXml).
    T& AddFromXml() { return Append(std::make_shared<T>(TCRVItem::TIdFromXml{})); }
    T& Append(std::shared_ptr<T> item) { return static_cast<T&>(Base::Append(std::move(item))); }
    T& operator[](std::size_t index) { return static_cast<T&>(Base::operator[](index)); }
    const T& operator[](std::size_t index) const {
        return static_cast<const T&>(Base::operator[](index));
    }
    std::shared_ptr<T> Item(std::size_t index) const {
        return std::static_pointer_cast<T>(Base::Item(index));
    }

    std::shared_ptr<T> FindByID(std::string_view id) const {
        return std::static_pointer_cast<T>(Base::FindByID(id));
    }
    std::shared_ptr<T> FindByName(std::string_view name) const {
        return std::static_pointer_cast<T>(Base::FindByName(name));
    }
    std::shared_ptr<T> FindByGUID(std::string_view guid) const {
        return std::static_pointer_cast<T>(Base::FindByGUID(guid));
    }
    std::shared_ptr<T> FindByAzureId(std::string_view azureId) const {
        return std::static_pointer_cast<T>(Base::FindByAzureId(azureId));
    }
    std::shared_ptr<T> FindByAzureId(std::string_view tenantId, std::string_view azureId) const {
        return std::static_pointer_cast<T>(Base::FindByAzureId(tenantId, azureId));
    }

    iterator begin() noexcept { return iterator(this->SharedItems().cbegin()); }
    iterator end() noexcept { return iterator(this->SharedItems().cend()); }
    const_iterator begin() const noexcept { return const_iterator(this->SharedItems().cbegin()); }
    const_iterator end() const noexcept { return const_iterator(this->SharedItems().cend()); }

  protected:
    std::shared_ptr<TCRVItem> NewItem() const override { return std::make_shared<T>(); }
};

// A directory-backed object: the base of users and groups.
class TCrvAdObject : public TCRVItem {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // Copies the base fields, then MemberOfGroups, Email, AdsSync, the stored
    // DN and AuthMode (not Department).
    void AssignTo(TCRVItem& dest) const override;
    void SaveToXML(pugi::xml_node node) const override;
    void LoadFromXML(const pugi::xml_node& node) override;

    // SCIM 2.0: the resource type, the schema identifier and the schema of
    // the class, and the object's own representation.
    virtual nlohmann::ordered_json GetResourceType() const = 0;
    virtual std::string GetSchemaId() const = 0;
    virtual nlohmann::ordered_json GetSchema() const = 0;
    virtual nlohmann::ordered_json GetScimObject() const = 0;
    virtual void SetScimObject(const nlohmann::json& object) = 0;

    // Identifiers of the groups the object is a direct member of: sorted
    // without regard to ASCII case, each once (see AddMemberOf).
    const std::vector<std::string>& MemberOfGroups() const noexcept { return FMemberOfGroups; }
    std::vector<std::string>& MemberOfGroups() noexcept { return FMemberOfGroups; }
    void AddMemberOf(std::string_view groupId);

    // The stored distinguished name, or when there is none the part of
    // AdsPath after its last "/" (LDAP://dc1/CN=x,DC=corp gives CN=x,DC=corp).
    std::string DN() const;
    const std::string& StoredDN() const noexcept { return FDN; }
    void SetDN(std::string_view value);
    const std::string& Email() const noexcept { return FEmail; }
    void SetEmail(std::string_view value) { FEmail = value; }
    const std::string& Department() const noexcept { return FDepartment; }
    void SetDepartment(std::string_view value);
    bool AdsSync() const noexcept { return FAdsSync; }
    void SetAdsSync(bool value) noexcept { FAdsSync = value; }

    // The object's domain in upper case: the server of a "WINNT://" path, or
    // the "DC=" parts of the DN (or else of AdsPath) joined by "." (a "."
    // follows every part that a "," follows).
    std::string GetDomain() const;

    void ResetForReload() override;

  protected:
    TCrvAdObject() = default;
    explicit TCrvAdObject(TIdFromXml tag) : TCRVItem(tag) {}

    // The base's attributes and the directory object's, read in one pass.
    static constexpr std::array<std::string_view, 5> kAdObjectOwnXmlAttrs = {
        "DN", "Email", "AdsSync", "Department", "AuthMode"};
    static constexpr auto kAdObjectXmlAttrs = JoinXmlAttrNames(kItemXmlAttrs, kAdObjectOwnXmlAttrs);
    void ReadAdObjectXml(const pugi::xml_node& node,
                         std::span<const TOptionalValue, kAdObjectXmlAttrs.size()> values);

  private:
    void ReadMemberOfGroups(const pugi::xml_node& node);

    std::vector<std::string> FMemberOfGroups;
    std::string FDN;
    std::string FEmail;
    std::string FDepartment;
    bool FAdsSync = false;
    bool memberOfGroupsKept_ = false;  // since ResetForReload, until the load reads it
};

// A JSON value as text: a string as it is, anything else in its JSON form.
std::string JsonText(const nlohmann::json& value);

// SCIM 2.0 texts shared by users and groups; every member value is a JSON
// string, "true" and "false" included.
inline constexpr std::string_view kScimResourceTypeSchema =
    "urn:ietf:params:scim:schemas:core:2.0:ResourceType";
// {"schemas": [kScimResourceTypeSchema], "id": name, "name": name, "endpoint",
// "description", "schema"}, in this order.
nlohmann::ordered_json ScimResourceType(std::string_view name, std::string_view endpoint,
                                        std::string_view description, std::string_view schemaId);
// One attribute of a schema: "name", "type", "multiValued", "description",
// "required", then "caseExact" (when given), "mutability", "returned" and
// "uniqueness", in this order.
nlohmann::ordered_json ScimSchemaAttribute(std::string_view name, std::string_view type,
                                           bool multiValued, std::string_view description,
                                           bool required, std::optional<bool> caseExact,
                                           std::string_view mutability, std::string_view returned,
                                           std::string_view uniqueness);

// The collection base of users and groups.
class TCrvAdObjects : public TCRVItems {
  public:
    // GetScimObject of every object whose AuthMode has amOidc, in order.
    virtual nlohmann::ordered_json GetScimList() const;

    // The first object other than the one with the identifier whose name is
    // name, or one that name passes for in another script (RelationOf), or
    // null: what a new name or a rename is refused for.
    std::shared_ptr<TCRVItem> FindNameTaken(std::string_view name, std::string_view exceptId) const;

  protected:
    TCrvAdObjects() : TCRVItems(ItemIndex::Names::AsRead) {}

    // Two names that are one (SameObjectName) find one account or group; a
    // name equal but for ASCII case is looked for first. A look-alike finds
    // nothing.
    std::shared_ptr<TCRVItem> FindNamed(std::string_view name) const override;
    bool NameTaken(std::string_view name) const override {
        return FindNameTaken(name, {}) != nullptr;
    }
};

}  // namespace cv
