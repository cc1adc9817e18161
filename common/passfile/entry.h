#pragma once
// One item of a password database: an entry of one of the fourteen kinds, or
// a group holding further items. Sensitive values (user name, password,
// address, comment, custom-field and TAN values) are held in protected form;
// plain text exists only while a caller works with it. Items are not
// thread-safe: a database is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/passfile/attachments.h"
#include "common/passfile/fields.h"
#include "common/passfile/properties.h"
#include "common/passfile/tanlist.h"
#include "platform/datetime.h"
#include "platform/owned_collection.h"
#include "platform/rare_text.h"
#include "platform/secure.h"

namespace cv {

class TInfo2Items;
class TPassFile;
class TCRVUserObject;
class TIconItems;

enum TInfoClass : std::int32_t {
    icPassword = 0,
    icCreditCard = 1,
    icLicense = 2,
    icIdentity = 3,
    icInformation = 4,
    icECCard = 5,
    icEncryptedFile = 6,
    icDocument = 7,
    icRDP = 8,
    icPuTTy = 9,
    icTeamViewer = 10,
    icCertificate = 11,
    icCustom = 12,
    icPasskey = 13,
};

extern const TEnumInfo kInfoClassInfo;

enum TAutoCompleteMethod : std::int32_t {
    acDefault = 0,
    acCP1 = 1,
    acCP2 = 2,
    acKbd = 3,
    acObf = 4,
    acWM1 = 5,
};

extern const TEnumInfo kAutoCompleteMethodInfo;

// The method that entries with acDefault use.
inline constexpr TAutoCompleteMethod DefaultAutoCompleteMethod = acKbd;

// The "never expires" expiry date.
inline constexpr TDateTime kNoExpiry = 2147483647.0;

class TInfo2Item : public TCollectionItem<TInfo2Items>, public TPersistent {
  public:
    // The published properties, as the object streams carry them. The ones
    // marked "not stored" stay out of the legacy stream, SourceID is stored
    // only in the recycle bin and RndCustom only for RndType above 2.
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // A free item, not in any collection; database is what its sub-items and
    // history refer to. Collections make their items through Add.
    explicit TInfo2Item(TPassFile* database = nullptr);
    // Leaves the database's fingerprint index when the index holds this very
    // item (history versions share their entry's fingerprint).
    ~TInfo2Item() override;

    // ---- Stored properties, in declaration order (AssignTo copies them in
    // this order). Texts marked protected hold the protected form. The
    // texts most entries leave empty are RareText, a pointer until set: a
    // large database holds them for every one of its entries and versions.
    std::string ID;  // the name
    bool IsGroup = false;
    std::string Pass;  // protected (GetPass / SetPass)
    TDateTime CDate() const noexcept { return FCDate; }
    void SetCDate(TDateTime t);  // also raises the groups above
    TDateTime EDate = kNoExpiry;
    std::string Login;    // protected
    std::string URL;      // protected
    std::string Comment;  // protected
    std::int32_t Importance = 1;
    RareText Template;  // auto-type key sequence
    // Own custom fields; GetFields answers a link's master's.
    TCrwFields& Fields() noexcept { return *FFields; }
    const TCrwFields& Fields() const noexcept { return *FFields; }
    // Sub-items, TANs, attachments and history are made on first change:
    // most items have none, and a large database holds every one of its
    // items and versions. The const forms of an item without them give an
    // empty collection shared by all such items.
    TInfo2Items& SubItems();
    const TInfo2Items& SubItems() const noexcept;
    TTANItems& TANs();
    const TTANItems& TANs() const noexcept;
    std::int32_t Group = 0;
    bool UseCustomImage = false;
    bool UseCustomImageFile = false;
    std::int32_t CustomImageIndex = 0;
    RareText URLMask;
    TAutoCompleteMethod ACM = acDefault;
    std::int32_t ImageIndex = -1;
    bool ImageCustom = false;
    RareText ImageName;
    std::uint32_t ImageCRC = 0;
    RareText ParamStr;
    std::string Category;
    RareText CustomBrowser;
    TAttachments& Attachments();
    const TAttachments& Attachments() const noexcept;
    // Earlier versions, oldest first.
    TInfo2Items& HistoryItems();
    const TInfo2Items& HistoryItems() const noexcept;
    std::int32_t KeepHistory = 2;  // 0 never, 1 always, 2 as the database says
    RareText WebFormData;
    TDateTime Created;
    TDateTime LastAccessed = 0;
    std::int32_t UsageCount = 0;
    std::string FingerPrint;
    TInfoClass InfoClass() const noexcept { return FInfoClass; }
    // Reshapes the custom fields to the kind's layout when the kind changes.
    void SetInfoClass(TInfoClass kind);
    bool DoNotAddon = false;
    bool MarkAsSafe = false;
    std::int32_t RndType = 1;
    RareText RndCustom;
    // Fingerprint of the group an item in the recycle bin came from.
    RareText SourceID;
    // Further address masks, kept sorted (letters in any case), no duplicates.
    const std::vector<std::string>& URLs() const noexcept { return FURLs; }
    void SetURLs(const std::vector<std::string>& urls);
    // False when the list already has the text.
    bool AddURL(std::string_view url);
    std::uint32_t AccessAllowFlag = 0;  // this user's rights on the item
    std::uint32_t AccessDenyFlag = 0;
    bool SafeMode = false;
    RareText LoginId;
    RareText PassId;
    std::string Tags;
    RareText Author;
    RareText DeletedBy;
    RareText OwnerID;
    RareText WarnMsg;
    std::uint8_t WarnLvl = 0;
    RareText WarnVerify;
    bool ServerRqrd = false;
    RareText Secret;
    // A group with this flag checks a second password like an entry.
    bool SecondEye = false;
    // Verifier of the item's second password; empty for none.
    RareText Hash;
    bool IsTemplate = false;
    RareText InfoTemplate;
    std::uint32_t UseTabs = 161;
    RareText WndTitle;
    bool IsLink = false;
    RareText LinkedItem;  // the master entry's fingerprint

    // ---- Run-time state, never copied.
    RareText LockedBy;
    std::uint32_t LockedAt = 0;  // millisecond tick when the lock was taken
    RareText LockedIP;
    std::weak_ptr<TCRVUserObject> LockedClient;
    std::int32_t Tag = 0;
    bool Allow = false;

    // ---- Copying. AssignTo copies every property above except the run-time
    // state, in declaration order; the writers run (SetCDate raises the
    // destination's groups, SetInfoClass reshapes its fields).
    void AssignTo(TInfo2Item& dest) const;
    // The same without sub-items, attachments and history.
    void CopyPropsTo(TInfo2Item& dest) const;
    // Copy the source's sub-items, TANs, attachments or history (sub-items
    // and history as copies with their fingerprints); an item makes its own
    // collection only when there is something to hold or to empty.
    void AssignSubItems(const TInfo2Item& source);
    void AssignTANs(const TInfo2Item& source);
    void AssignAttachments(const TInfo2Item& source);
    void AssignHistory(const TInfo2Item& source);
    // Adds a version of the item to the history, first dropping the oldest
    // versions beyond the database's MaxHistory (at least one is kept).
    void AddToHistory(TInfo2Items& history) const;
    // Makes a new entry from a template: the template's properties and
    // fields, the item's own fingerprint. Sub-items, attachments and history
    // the item already has are kept.
    void ApplyTemplate(const TInfo2Item& templateItem);

    // ---- Protected values. A link with an existing master answers the
    // master's user name and password and keeps none of its own.
    std::string GetLogin() const;
    void SetLogin(std::string_view text);
    std::string GetPass() const;
    void SetPass(std::string_view text);
    std::string GetURL() const;
    void SetURL(std::string_view text);
    std::string GetComment() const;
    void SetComment(std::string_view text);
    bool HasLogin() const;
    bool HasPass() const;

    // ---- Second password. CheckSecondKey and ModifySecondKey never raise.
    // A right password caches its key in SecondKeyCache().
    bool CheckSecondKey(std::string_view password);
    // Re-protects the password (and the custom-field values of password and
    // custom entries) under the new second password; the empty text removes
    // it. Refused while the current second password's key is not cached,
    // since the values could not be read back.
    bool ModifySecondKey(std::string_view newPassword);
    bool ModifySecondKey(std::string_view newVerifier, const TKey128& newKey);
    bool CanReadPass() const;
    // The cached key of the item's second password.
    std::optional<TKey128> SecondKey() const;
    // The key of the item's custom-field values: SecondKey for password and
    // custom entries, none (the built-in value key) for the other kinds.
    std::optional<TKey128> FieldKey() const;

    // ---- Rights: the item's own deny and allow flags, then the groups
    // above, then the database's flags.
    bool CanRead(bool checkSeal = true) const;
    bool CanModify() const;
    bool CanInsert() const;
    bool CanDelete() const;
    bool CanShare() const;
    bool CanSeal() const;
    bool CanSecondPass() const;
    bool CanUse() const;
    bool CanAutoComplete() const;
    // 1 sealed, 2 waiting for approval, 3 approval granted, 4 broken; 0 none.
    std::uint16_t GetSealStatus() const;
    // The rights letters of the item's effective rights; "" without any.
    std::string GetRightsString() const;

    // ---- Tree and identity.
    TInfo2Items* Collection() const noexcept { return Owner(); }
    TPassFile* Database() const noexcept;
    TInfo2Item* ParentItem() const noexcept;
    // The master of a link, found in the database by LinkedItem.
    TInfo2Item* GetMasterItem() const;
    // "A\B\E" for entry E in group B inside group A.
    std::string FullPath() const;
    // "\A\B" for that entry; "\" at the top level.
    std::string GetLocation() const;
    // For an item at the top of the recycle bin: the collection it came
    // from (its former group's sub-items, wherever that group is now, the
    // bin too; else the database's Passwords).
    TInfo2Items* GetOriginalCollection() const;
    // The location of that collection ("\A\B"), kept once found; "" at the top.
    std::string GetOriginalLoocation();
    std::string GetOwnerID() const;
    // The fingerprint in lower case without "-": the document's stored name.
    std::string GetDocumentNameInDB() const;
    std::int32_t GetPasswordsCount() const;
    std::int32_t GetGroupsCount() const;

    // Moves the item to the end of another collection. Moving into a recycle
    // bin records the group it came from in SourceID, moving elsewhere clears
    // it; the item and everything below it take the new database.
    void SetCollection(TInfo2Items& target);
    // Takes the item out of its collection; the caller owns it from then on.
    std::unique_ptr<TInfo2Item> Detach();

    // ---- Other.
    TCrwFields& GetFields();
    const TCrwFields& GetFields() const;
    TTANItems& GetTANs() { return TANs(); }
    bool GetExpired() const;
    TAutoCompleteMethod GetACM() const noexcept;
    // 1 (rarely used) to 5 (very often).
    std::int32_t UsageFrequency() const;
    // The address is the entry's own (ignoring scheme, "www.", case and
    // query) or matches one of its URLs masks.
    bool IsURLMatches(std::string_view address) const;
    // Learns user name, password, further fields and the key sequence from
    // the XML description of a web form.
    void LoadFromWebForm(std::string_view xml);
    // Gives the custom fields the standard layout of the kind.
    void ApplyFieldLayout(TInfoClass kind);
    // ImageCRC := the checksum of the custom icon the entry shows (the icon
    // ImageIndex of icons when ImageCustom is set and that icon is not
    // hidden), else 0.
    void UpdateImage(const TIconItems& icons);

  private:
    friend class TInfo2Items;
    friend class TPassFile;

    struct CopyParts {
        bool subItems;
        bool attachments;
        bool history;
    };
    void CopyTo(TInfo2Item& dest, CopyParts parts) const;
    void TakeDatabase(TPassFile* database) noexcept;

    TDateTime FCDate = 0;
    TInfoClass FInfoClass = icPassword;
    std::vector<std::string> FURLs;
    // The database the item's sub-items and history are made for.
    TPassFile* FDatabase;
    std::unique_ptr<TCrwFields> FFields;
    std::unique_ptr<TInfo2Items> FSubItems;
    std::unique_ptr<TTANItems> FTANs;
    std::unique_ptr<TAttachments> FAttachments;
    std::unique_ptr<TInfo2Items> FHistoryItems;
    RareText FOriginalLocation;
    // How many keys of the database's fingerprint index name this item.
    std::uint32_t FIndexRefs = 0;
};

// The item whose values a link shows: its master, following links to links;
// none when the item is no link, its master is missing or the chain loops.
// Whoever hands a link's values on asks about this item as well.
TInfo2Item* LinkTarget(const TInfo2Item& item);

// How deep a file would nest a child of `parent` (0 for one at the top):
// the items on its way up, the parent among them.
int DepthBelow(const TInfo2Item* parent) noexcept;
// The levels the item and its items below take (1 for one without any).
int TreeHeight(const TInfo2Item& item) noexcept;

}  // namespace cv
