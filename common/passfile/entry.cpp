/*
 * Implements one entry or group of a password database: its published properties, copying,
 * encrypted values, rights and place in the tree. Items own sub-items and history versions through
 * collections, and most questions about path, database, owner or rights are answered by climbing
 * from the item through its collection to the owning group. Values are stored encrypted and pass
 * through getters and setters, which follow links to a master item for login, password and fields.
 * A second password adds a key looked up by Hash in a shared cache, so it must be checked before
 * those values can be read. Sub-collections are made on first write access.
 */
#include "common/passfile/entry.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "common/passfile/encodings.h"
#include "common/passfile/entries.h"
#include "common/passfile/icons.h"
#include "common/passfile/kdf.h"
#include "common/passfile/passfile.h"
#include "common/passfile/second_key_cache.h"
#include "common/passfile/textcipher.h"
#include "common/passfile/utils.h"
#include "common/passfile/xmlparser.h"
#include "platform/exceptions.h"
#include "platform/masks.h"
#include "platform/text.h"

namespace cv {

namespace {

// Rights bits of the access model that the checks below use.
constexpr std::uint32_t kRightRead = 0x1;
constexpr std::uint32_t kRightModify = 0x2;
constexpr std::uint32_t kRightInsert = 0x4;
constexpr std::uint32_t kRightDelete = 0x8;
constexpr std::uint32_t kRightOpenDatabase = 0x2000;
constexpr std::uint32_t kRightShare = 0x20000;
constexpr std::uint32_t kRightSeal = 0x40000;
constexpr std::uint32_t kRightSecondPass = 0x80000;

// How far a chain of links is followed before it counts as broken.
constexpr int kMaxLinkHops = 16;

// For these two kinds the second password covers the field values as well as Pass. Checking,
// changing and looking up the field key all ask here, so they agree on which values are covered.
bool UsesSecondKeyForFields(TInfoClass kind) noexcept {
    return kind == icPassword || kind == icCustom;
}

// Statuses 1 to 3 block reading. Zero, which GetSealStatus() also returns for an item without a
// database, and values from 4 upwards do not.
bool Sealed(std::uint16_t status) noexcept {
    return status >= 1 && status <= 3;
}

// Selects where a rights check departs from the common walk: Read looks at seals, Delete makes an
// exception for the recycle bin, and Use is refused instead of granted when no database is found.
enum class RightKind { Plain, Read, Delete, Use };

// The common rule of every rights check: own deny, own allow, then the group
// above, then the database. Reading also refuses sealed items: the item itself
// when asked, every group above always.
bool CheckRight(const TInfo2Item* item, std::uint32_t bit, bool TPassFile::*flag, RightKind kind,
                bool checkSeal) {
    // Each turn judges one level and the nearest level with a flag decides. If an entry has no
    // flags, its group allows the bit and the group above denies it, the second turn returns true
    // and the upper deny is not reached.
    for (;;) {
        if (kind == RightKind::Read && checkSeal && Sealed(item->GetSealStatus())) {
            return false;
        }
        // Deny is tested before allow, so an item carrying the bit in both flags is refused.
        if ((item->AccessDenyFlag & bit) != 0) {
            return false;
        }
        if ((item->AccessAllowFlag & bit) != 0) {
            return true;
        }
        const TInfo2Items* collection = item->Collection();
        // A free item, such as a temporary copy, has nobody to forbid anything, so all but Use are
        // granted.
        if (collection == nullptr) {
            return kind != RightKind::Use;
        }
        if (const TInfo2Item* parent = collection->GetOwner(); parent != nullptr) {
            item = parent;
            // The caller's choice covers only the starting item. From the first group on, seals
            // count, so a sealed group hides its contents even when the entry's own seal was to be
            // ignored.
            checkSeal = true;
            continue;
        }
        if (const TPassFile* db = collection->Database(); db != nullptr) {
            // By now the walk has reached the topmost collection, not necessarily the item's own,
            // so something nested in a binned group gets here too unless a flag on the way has
            // already decided.
            if (kind == RightKind::Delete) {
                // Items at the top of the recycle bin may always go.
                return db->*flag || collection->IsTrash();
            }
            return db->*flag;
        }
        return kind != RightKind::Use;
    }
}

// "\A\B" for group B inside group A: the location of an item directly in B.
std::string PathOfGroup(const TInfo2Item* group) {
    // Built from the inside out: for B inside A the text is first "\B", then "\A\B". A null group
    // gives an empty string, which GetLocation() turns into the root.
    std::string path;
    for (const TInfo2Item* p = group; p != nullptr; p = p->ParentItem()) {
        path.insert(0, "\\" + p->ID);
    }
    return path;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Going on behind the inserted text keeps the loop finite even if the replacement contains
        // the search text. It also means one pass only: three backslashes reduced by pairs become
        // two, not one.
        pos += to.size();
    }
    return text;
}

// Whether the item lies in the tree (sub-items and histories) below root.
bool IsBelow(const TInfo2Item& item, const TInfo2Item& root) noexcept {
    // An item in no collection is below nothing, which lets CopyTo() use a free item as a
    // go-between.
    return item.Collection() != nullptr && item.Collection()->IsWithin(root);
}

// One standard field. The hidden flag works one way: true switches the field's visibility off,
// while false leaves it as it was.
struct LayoutField {
    const char* name;
    int type;  // -1: keeps its type
    bool hidden;
};

// The field array has a fixed size that fits the longest layout, the 17 identity fields, and count
// tells how many slots are filled. A longer layout needs a larger array, and count must match its
// list.
struct Layout {
    TInfoClass kind;
    std::size_t count;
    LayoutField fields[17];
};

constexpr int kKeep = -1;

// The standard fields of the kinds that have them; the names are text keys
// that clients translate.
const Layout kLayouts[] = {
    {icCreditCard,
     10,
     {{"IDS_CardType", ftNumber, true},
      {"IDS_CardHolder", kKeep, false},
      {"IDS_CardNumber", ftCardNumber, false},
      {"IDS_CardExpires", ftDate, false},
      {"IDS_CardCode", ftProtected, false},
      {"IDS_CardPhone", kKeep, false},
      {"IDS_CardURL", ftURL, false},
      {"IDS_CardAdditionalCode", kKeep, false},
      {"IDS_CardAdditionalInfo", kKeep, false},
      {"IDS_CardPIN", ftProtected, false}}},
    {icLicense,
     13,
     {{"IDS_LicenseProduct", kKeep, true},
      {"IDS_LicenseVersion", kKeep, true},
      {"IDS_LicenseName", kKeep, false},
      {"IDS_LicenseKey", kKeep, false},
      {"IDS_LicenseAdditionalKey", kKeep, false},
      {"IDS_LicenseURL", ftURL, false},
      {"IDS_LicenseProtected", ftBoolean, true},
      {"IDS_LicenseUserName", kKeep, false},
      {"IDS_LicensePassword", ftProtected, false},
      {"IDS_LicensePurchaseDate", ftDate, true},
      {"IDS_LicenseOrderNumber", kKeep, false},
      {"IDS_LicenseEmail", ftEmail, false},
      {"IDS_LicenseExpires", ftDate, true}}},
    {icIdentity,
     17,
     {{"IDS_IdentityName", kKeep, false},
      {"IDS_IdentityEmail", kKeep, false},
      {"IDS_IdentityFirstName", kKeep, false},
      {"IDS_IdentityLastName", kKeep, false},
      {"IDS_IdentityCompany", kKeep, false},
      {"IDS_IdentityAddress1", kKeep, false},
      {"IDS_IdentityAddress2", kKeep, false},
      {"IDS_IdentityCity", kKeep, false},
      {"IDS_IdentityState", kKeep, false},
      {"IDS_IdentityZIP", kKeep, false},
      {"IDS_IdentityCountry", kKeep, false},
      {"IDS_IdentityPhone", kKeep, false},
      {"IDS_IdentityWebsite", ftURL, false},
      {"IDS_IdentityBirthDate", ftDate, false},
      {"IDS_IdentityMobile", kKeep, false},
      {"IDS_IdentityFax", kKeep, false},
      {"IDS_IdentityHouseNumber", kKeep, false}}},
    {icInformation, 1, {{"IDS_InformationText", ftMemo, true}}},
    {icECCard,
     10,
     {{"IDS_ECHolder", kKeep, false},
      {"IDS_ECAccountNumber", kKeep, false},
      {"IDS_ECBLZ", kKeep, false},
      {"IDS_ECBankName", kKeep, false},
      {"IDS_ECBIC", kKeep, false},
      {"IDS_ECIBAN", kKeep, false},
      {"IDS_ECCardNumber", ftCardNumber, false},
      {"IDS_ECPhone", kKeep, true},
      {"IDS_ECLegitimacyID", kKeep, false},
      {"IDS_ECPIN", ftProtected, true}}},
    {icDocument,
     3,
     {{"IDS_DocumentSize", ftNumber, true},
      {"IDS_DocumentFolder", kKeep, true},
      {"IDS_DocumentFile", kKeep, true}}},
    {icPuTTy,
     4,
     {{"IDS_PuTTyProtocol", kKeep, true},
      {"IDS_PuTTyKeyFile", kKeep, false},
      {"IDS_PuTTyKeyPassword", ftPassword, false},
      {"IDS_PuTTyPort", ftNumber, false}}},
    {icTeamViewer, 1, {{"IDS_TeamViewerMode", kKeep, true}}},
    {icPasskey,
     7,
     {{"IDS_PasskeyCoseAlg", ftNumber, true},
      {"IDS_PasskeySignCounter", ftNumber, true},
      {"IDS_PasskeyCredentialId", kKeep, false},
      {"IDS_PasskeyRelyingPartyId", kKeep, false},
      {"IDS_PasskeyRelyingPartyName", kKeep, false},
      {"IDS_PasskeyUserId", kKeep, false},
      {"IDS_PasskeyPrivateKey", kKeep, true}}},
};

}  // namespace

// ---- Published properties ------------------------------------------------

namespace {

// The names are given without values, so their position is the only link to the enumerators. Keep
// both in the same order and add to both together.
constexpr std::string_view kInfoClassNames[] = {
    "icPassword",   "icCreditCard",    "icLicense",  "icIdentity", "icInformation",
    "icECCard",     "icEncryptedFile", "icDocument", "icRDP",      "icPuTTy",
    "icTeamViewer", "icCertificate",   "icCustom",   "icPasskey",
};
constexpr std::string_view kAutoCompleteMethodNames[] = {
    "acDefault", "acCP1", "acCP2", "acKbd", "acObf", "acWM1",
};

// The empty collection that items without one of their own show. It is never
// changed: the non-const accessors make the item's own first.
template <class C>
C& SharedEmpty() noexcept {
    // There is one such object for each collection type, shared by every item that has no
    // collection of that type. Anything written to it would appear in all of them at once.
    static C empty;
    return empty;
}

template <class C, class... Args>
C& MakeOnce(std::unique_ptr<C>& part, Args... args) {
    // Later calls ignore the arguments and return the existing object, so what the first call
    // passes, such as owner and database, is what the collection is built with.
    if (part == nullptr) {
        part = std::make_unique<C>(args...);
    }
    return *part;
}

template <class C>
const C& OwnOrShared(const std::unique_ptr<C>& part) noexcept {
    return part != nullptr ? *part : SharedEmpty<C>();
}

// A collection made on first use as the published properties read it: the
// item's own, or the shared empty one (not const itself, so the cast is
// sound). Adding an item goes through Made, which makes the item's own.
template <class C, const C& (TInfo2Item::*Part)() const noexcept>
C& Shown(TInfo2Item& item) noexcept {
    // The as_const picks the const accessor. The other overload would create a collection for each
    // item merely because its properties were being read.
    return const_cast<C&>((std::as_const(item).*Part)());
}
// The writing partner of Shown: it calls the non-const accessor, so the reference returned belongs
// to this item and may be changed.
template <class C, C& (TInfo2Item::*Part)()>
C& Made(TInfo2Item& item) {
    return (item.*Part)();
}

}  // namespace

const TEnumInfo kInfoClassInfo{"TInfoClass", kInfoClassNames};
const TEnumInfo kAutoCompleteMethodInfo{"TAutoCompleteMethod", kAutoCompleteMethodNames};

// Describes the published properties once, on first call. A Default, Stored or TypeName call
// qualifies the property named just before it. CDate and InfoClass are set through their setters,
// so setting them by this route also updates the dates of the groups above and the field layout.
// Fields returns the item's own fields without following a link, and SourceID is stored only for
// items in the recycle bin.
const TClassInfo& TInfo2Item::StaticClassInfo() {
    using T = TInfo2Item;
    static const TClassInfo info =
        TClassBuilder<T>("TInfo2Item")
            .String("ID", &T::ID)
            .Bool("IsGroup", &T::IsGroup)
            .Default(false)
            .String("Pass", &T::Pass)
            .DateTime("CDate", &T::CDate, &T::SetCDate)
            .DateTime("EDate", &T::EDate)
            .String("Login", &T::Login)
            .String("URL", &T::URL)
            .String("Comment", &T::Comment)
            .Integer("Importance", &T::Importance)
            .Default(1)
            .String("Template", &T::Template)
            .Collection("Fields", [](T& t) -> TCrwFields& { return *t.FFields; })
            .TypeName("TCrwFields")
            .Collection("SubItems", &Shown<TInfo2Items, &T::SubItems>,
                        &Made<TInfo2Items, &T::SubItems>)
            .TypeName("TInfo2Items")
            .Collection("TANs", &Shown<TTANItems, &T::TANs>, &Made<TTANItems, &T::TANs>)
            .TypeName("TTANItems")
            .Integer("Group", &T::Group)
            .Stored(false)
            .Bool("UseCustomImage", &T::UseCustomImage)
            .Stored(false)
            .Bool("UseCustomImageFile", &T::UseCustomImageFile)
            .Stored(false)
            .Integer("CustomImageIndex", &T::CustomImageIndex)
            .Stored(false)
            .String("URLMask", &T::URLMask)
            .Stored(false)
            .Enum("ACM", kAutoCompleteMethodInfo, &T::ACM)
            .Default(acDefault)
            .Integer("ImageIndex", &T::ImageIndex)
            .Default(-1)
            .Bool("ImageCustom", &T::ImageCustom)
            .Default(false)
            .String("ImageName", &T::ImageName)
            .Integer("ImageCRC", &T::ImageCRC)
            .Stored(false)
            .String("ParamStr", &T::ParamStr)
            .String("Category", &T::Category)
            .String("CustomBrowser", &T::CustomBrowser)
            .Collection("Attachments", &Shown<TAttachments, &T::Attachments>,
                        &Made<TAttachments, &T::Attachments>)
            .TypeName("TAttachments")
            .Collection("HistoryItems", &Shown<TInfo2Items, &T::HistoryItems>,
                        &Made<TInfo2Items, &T::HistoryItems>)
            .TypeName("TInfo2Items")
            .Integer("KeepHistory", &T::KeepHistory)
            .Default(2)
            .String("WebFormData", &T::WebFormData)
            .Stored(false)
            .DateTime("Created", &T::Created)
            .DateTime("LastAccessed", &T::LastAccessed)
            .Integer("UsageCount", &T::UsageCount)
            .Default(0)
            .String("FingerPrint", &T::FingerPrint)
            .Enum("InfoClass", kInfoClassInfo, &T::InfoClass, &T::SetInfoClass)
            .Default(icPassword)
            .Bool("DoNotAddon", &T::DoNotAddon)
            .Default(false)
            .Bool("MarkAsSafe", &T::MarkAsSafe)
            .Default(false)
            .Integer("RndType", &T::RndType)
            .Default(1)
            .String("RndCustom", &T::RndCustom)
            .Stored([](const T& t) { return t.RndType > 2; })
            .String("SourceID", &T::SourceID)
            .Stored(
                [](const T& t) { return t.Collection() != nullptr && t.Collection()->IsTrash(); })
            .Strings("URLs", [](T& t) -> std::vector<std::string>& { return t.FURLs; })
            .Integer("AccessAllowFlag", &T::AccessAllowFlag)
            .Stored(false)
            .Integer("AccessDenyFlag", &T::AccessDenyFlag)
            .Stored(false)
            .Bool("SafeMode", &T::SafeMode)
            .Default(false)
            .String("LoginId", &T::LoginId)
            .String("PassId", &T::PassId)
            .String("Tags", &T::Tags)
            .String("Author", &T::Author)
            .String("DeletedBy", &T::DeletedBy)
            .String("OwnerID", &T::OwnerID)
            .String("WarnMsg", &T::WarnMsg)
            .Integer("WarnLvl", &T::WarnLvl)
            .Default(0)
            .String("WarnVerify", &T::WarnVerify)
            .Bool("ServerRqrd", &T::ServerRqrd)
            .Default(false)
            .String("Secret", &T::Secret)
            .Bool("SecondEye", &T::SecondEye)
            .Default(false)
            .String("Hash", &T::Hash)
            .Bool("IsTemplate", &T::IsTemplate)
            .Default(false)
            .String("InfoTemplate", &T::InfoTemplate)
            .Integer("UseTabs", &T::UseTabs)
            .Default(161)
            .String("WndTitle", &T::WndTitle)
            .Bool("IsLink", &T::IsLink)
            .Default(false)
            .String("LinkedItem", &T::LinkedItem)
            .Build();
    return info;
}

// ---- Construction --------------------------------------------------------

TInfo2Item::TInfo2Item(TPassFile* database)
    : Created(Now()), FDatabase(database), FFields(std::make_unique<TCrwFields>(this)) {}

TInfo2Item::~TInfo2Item() {
    // The text is overwritten before the string gives its memory back, so the stored password does
    // not linger in freed memory.
    WipeString(Pass);
    // A positive count means the database's index still refers to this item. It has to be told
    // now, or it would be left with pointers to a destroyed object.
    if (FIndexRefs > 0) {
        if (TPassFile* db = FDatabase; db != nullptr) {
            db->ForgetEntry(*this);
        }
    }
    // The sub-items and history versions go with their collections.
}

void TInfo2Item::TakeDatabase(TPassFile* database) noexcept {
    TPassFile* old = FDatabase;
    // The old database must drop its index references while the item still knows it. Once
    // FDatabase is overwritten there is no way back to it.
    if (old != database && old != nullptr && FIndexRefs > 0) {
        old->ForgetEntry(*this);
    }
    FDatabase = database;
    // Only collections that exist are passed the new database. One made later takes FDatabase at
    // that moment, so both ways end with the same pointer throughout the tree.
    if (FSubItems != nullptr) {
        FSubItems->SetDatabase(database);
    }
    if (FHistoryItems != nullptr) {
        FHistoryItems->SetDatabase(database);
    }
}

// The new collection gets this item as its owner, and that is what makes ParentItem() of the
// children lead back here.
TInfo2Items& TInfo2Item::SubItems() {
    return MakeOnce(FSubItems, this, FDatabase);
}

// The const form never creates anything, so counting or walking a tree leaves leaf items without a
// collection. Code in non-const methods must use as_const to get this form.
const TInfo2Items& TInfo2Item::SubItems() const noexcept {
    return OwnOrShared(FSubItems);
}

TTANItems& TInfo2Item::TANs() {
    return MakeOnce(FTANs);
}

const TTANItems& TInfo2Item::TANs() const noexcept {
    return OwnOrShared(FTANs);
}

TAttachments& TInfo2Item::Attachments() {
    return MakeOnce(FAttachments);
}

const TAttachments& TInfo2Item::Attachments() const noexcept {
    return OwnOrShared(FAttachments);
}

TInfo2Items& TInfo2Item::HistoryItems() {
    if (FHistoryItems == nullptr) {
        // Its versions' collection has no owner group, but this item holds it.
        FHistoryItems = std::make_unique<TInfo2Items>(nullptr, FDatabase);
        // Because the owner is null, ParentItem() of a version is null too. Paths and rights
        // checks that start at a version therefore stop there instead of climbing into the groups
        // of the live item.
        FHistoryItems->holder_ = this;
    }
    return *FHistoryItems;
}

const TInfo2Items& TInfo2Item::HistoryItems() const noexcept {
    return OwnOrShared(FHistoryItems);
}

// ---- Property writers ----------------------------------------------------

void TInfo2Item::SetCDate(TDateTime t) {
    FCDate = t;
    // A group should look at least as new as its contents, so the date moves up until a group is
    // already as new. With the item set to 45010, a parent at 45000 rises to 45010, and a
    // grandparent at 45020 ends the walk.
    for (TInfo2Item* group = ParentItem(); group != nullptr && group->FCDate < t;
         group = group->ParentItem()) {
        group->FCDate = t;
    }
}

void TInfo2Item::SetInfoClass(TInfoClass kind) {
    // The layout is applied only on a real change of kind. Setting the same kind again leaves
    // renamed, added or removed fields alone.
    if (kind != FInfoClass) {
        ApplyFieldLayout(kind);
    }
    FInfoClass = kind;
}

void TInfo2Item::SetURLs(const std::vector<std::string>& urls) {
    // Clearing the list would also empty the source if both were the same vector.
    if (&urls == &FURLs) {
        return;
    }
    FURLs.clear();
    for (const std::string& url : urls) {
        // Adding one by one sorts the list and drops duplicates, whatever order the source has.
        AddURL(url);
    }
}

bool TInfo2Item::AddURL(std::string_view url) {
    // The binary search relies on FURLs being sorted by this same comparison. With "a" and "c" in
    // the list, "b" finds the position of "c" and is inserted before it. An address that compares
    // equal is refused with false, and the spelling already stored stays.
    const auto pos = std::lower_bound(
        FURLs.begin(), FURLs.end(), url,
        [](const std::string& a, std::string_view b) { return AnsiCompareText(a, b) < 0; });
    if (pos != FURLs.end() && AnsiCompareText(*pos, url) == 0) {
        return false;
    }
    FURLs.insert(pos, std::string(url));
    return true;
}

// ---- Copying ---------------------------------------------------------------

void TInfo2Item::CopyTo(TInfo2Item& dest, CopyParts parts) const {
    if (&dest == this) {
        return;
    }
    if (IsBelow(*this, dest) || IsBelow(dest, *this)) {
        // Copying straight would free the source (restoring an entry from
        // one of its own versions) or grow the tree being copied: go through
        // a free copy.
        TInfo2Item copy;
        // The temporary item is in no collection and has no children outside itself, so neither of
        // these calls can enter this branch again and the recursion ends after one level.
        CopyTo(copy, parts);
        copy.CopyTo(dest, parts);
        return;
    }
    dest.ID = ID;
    dest.IsGroup = IsGroup;
    dest.Pass = Pass;
    // The setter is used on purpose: the groups above the destination become at least as new as
    // the copied date.
    dest.SetCDate(FCDate);
    dest.EDate = EDate;
    dest.Login = Login;
    dest.URL = URL;
    dest.Comment = Comment;
    dest.Importance = Importance;
    dest.Template = Template;
    // GetFields() follows a link on the source side, so copying a link takes over the fields of
    // its master.
    dest.Fields().Assign(GetFields());
    // A part that is switched off is not cleared: the destination keeps what it had.
    if (parts.subItems) {
        dest.AssignSubItems(*this);
    }
    dest.AssignTANs(*this);
    dest.Group = Group;
    dest.UseCustomImage = UseCustomImage;
    dest.UseCustomImageFile = UseCustomImageFile;
    dest.CustomImageIndex = CustomImageIndex;
    dest.URLMask = URLMask;
    dest.ACM = ACM;
    dest.ImageIndex = ImageIndex;
    dest.ImageCustom = ImageCustom;
    dest.ImageName = ImageName;
    dest.ImageCRC = ImageCRC;
    dest.ParamStr = ParamStr;
    dest.Category = Category;
    dest.CustomBrowser = CustomBrowser;
    if (parts.attachments) {
        dest.AssignAttachments(*this);
    }
    if (parts.history) {
        dest.AssignHistory(*this);
    }
    dest.KeepHistory = KeepHistory;
    dest.WebFormData = WebFormData;
    dest.Created = Created;
    dest.LastAccessed = LastAccessed;
    dest.UsageCount = UsageCount;
    dest.FingerPrint = FingerPrint;
    // This must come after the fields were copied. If the destination had another kind, the layout
    // trims, fills up and renames the copied fields; if the kind is the same, they stay as they
    // are.
    dest.SetInfoClass(FInfoClass);
    dest.DoNotAddon = DoNotAddon;
    dest.MarkAsSafe = MarkAsSafe;
    dest.RndType = RndType;
    dest.RndCustom = RndCustom;
    dest.SourceID = SourceID;
    dest.SetURLs(FURLs);
    dest.AccessAllowFlag = AccessAllowFlag;
    dest.AccessDenyFlag = AccessDenyFlag;
    dest.SafeMode = SafeMode;
    dest.LoginId = LoginId;
    dest.PassId = PassId;
    dest.Tags = Tags;
    dest.Author = Author;
    dest.DeletedBy = DeletedBy;
    dest.OwnerID = OwnerID;
    dest.WarnMsg = WarnMsg;
    dest.WarnLvl = WarnLvl;
    dest.WarnVerify = WarnVerify;
    dest.ServerRqrd = ServerRqrd;
    dest.Secret = Secret;
    dest.SecondEye = SecondEye;
    dest.Hash = Hash;
    dest.IsTemplate = IsTemplate;
    dest.InfoTemplate = InfoTemplate;
    dest.UseTabs = UseTabs;
    dest.WndTitle = WndTitle;
    dest.IsLink = IsLink;
    dest.LinkedItem = LinkedItem;
}

void TInfo2Item::AssignSubItems(const TInfo2Item& source) {
    // The source is const, so asking it creates nothing. A destination collection that already
    // exists must be assigned even from an empty source, or old sub-items would survive the copy.
    // When both sides have none, nothing is made. The three methods after this one follow the same
    // rule.
    if (source.SubItems().Count() > 0 || FSubItems != nullptr) {
        SubItems().Assign(source.SubItems());
    }
}

void TInfo2Item::AssignTANs(const TInfo2Item& source) {
    if (source.TANs().Count() > 0 || FTANs != nullptr) {
        TANs().Assign(source.TANs());
    }
}

void TInfo2Item::AssignAttachments(const TInfo2Item& source) {
    if (source.Attachments().Count() > 0 || FAttachments != nullptr) {
        Attachments().Assign(source.Attachments());
    }
}

void TInfo2Item::AssignHistory(const TInfo2Item& source) {
    if (source.HistoryItems().Count() > 0 || FHistoryItems != nullptr) {
        HistoryItems().Assign(source.HistoryItems());
    }
}

void TInfo2Item::AssignTo(TInfo2Item& dest) const {
    CopyTo(dest, {true, true, true});
}

// Leaves sub-items, attachments and history of the destination untouched. AddToHistory() uses it
// so that a version does not carry a history of its own.
void TInfo2Item::CopyPropsTo(TInfo2Item& dest) const {
    CopyTo(dest, {false, false, false});
}

void TInfo2Item::AddToHistory(TInfo2Items& history) const {
    if (const TInfo2Items* top = Collection(); top != nullptr) {
        // Climbs to the outermost collection to ask it for the database. A group that is itself in
        // no collection ends the climb as well.
        while (top->GetOwner() != nullptr && top->GetOwner()->Collection() != nullptr) {
            top = top->GetOwner()->Collection();
        }
        if (const TPassFile* db = top->Database(); db != nullptr) {
            // At least one version is kept even if MaxHistory is zero or negative. That also keeps
            // the unsigned subtraction below from wrapping around.
            const auto keep = static_cast<std::size_t>(std::max(db->MaxHistory, 1));
            // Makes room before the new version is added. With a limit of 3 and 5 versions
            // present, the first three go, two remain, and the new one makes three again. Without
            // a database nothing is trimmed.
            while (history.Count() > keep - 1) {
                history.Delete(0);
            }
        }
    }
    CopyPropsTo(history.Add());
}

void TInfo2Item::ApplyTemplate(const TInfo2Item& templateItem) {
    if (&templateItem == this) {
        return;
    }
    // The copy overwrites the fingerprint with that of the template. It is saved and put back
    // because other places, such as links and SourceID, find an item by it.
    std::string fingerPrint = FingerPrint;
    // Sub-items, attachments and history are taken from the template only where this item has
    // none. The as_const keeps the mere question from creating empty collections.
    templateItem.CopyTo(*this, {std::as_const(*this).SubItems().Count() == 0,
                                std::as_const(*this).Attachments().Count() == 0,
                                std::as_const(*this).HistoryItems().Count() == 0});
    FingerPrint = std::move(fingerPrint);

    // The copy also brought over the template mark and the kind. The result is an ordinary custom
    // entry that remembers its template by fingerprint; icCustom has no standard layout, so
    // changing to it alters no fields.
    IsTemplate = false;
    SetInfoClass(icCustom);
    InfoTemplate = templateItem.FingerPrint;
    ImageIndex = templateItem.ImageIndex;
    ImageCustom = templateItem.ImageCustom;

    // The copied fields are dropped and rebuilt one by one, because only custom ones become fields
    // here. The other kinds stand for properties of the entry itself.
    Fields().Clear();
    for (const TCrwField& source : templateItem.GetFields()) {
        switch (source.Kind) {
            case fkCustom: {
                // Looking up the name first means that two custom fields of the same name in the
                // template end up as one, holding the later content.
                TCrwField* field = GetFields().Find(source.name);
                source.AssignTo(field != nullptr ? *field : GetFields().Add());
                break;
            }
            case fkUser:
            case fkPass:
            case fkURL:
            case fkComments: {
                // These values go through the setters so that they are encrypted as this entry's
                // own values. The plain text is wiped as soon as it is stored.
                std::string value = source.GetValue();
                if (source.Kind == fkUser) {
                    SetLogin(value);
                } else if (source.Kind == fkPass) {
                    SetPass(value);
                } else if (source.Kind == fkURL) {
                    SetURL(value);
                } else {
                    SetComment(value);
                }
                WipeString(value);
                break;
            }
            case fkImportance:
                Importance = templateItem.Importance;
                break;
            case fkExpiryDate:
                EDate = templateItem.EDate;
                break;
            case fkCategory:
                Category = templateItem.Category;
                break;
            case fkTags:
                Tags = templateItem.Tags;
                break;
        }
    }
}

// ---- Protected values ------------------------------------------------------

TInfo2Item* TInfo2Item::GetMasterItem() const {
    // Takes a single step along the link and does not look at IsLink. Null means there is no
    // linked item set, no database to search, or no item found.
    const TInfo2Items* collection = Collection();
    if (LinkedItem.empty() || collection == nullptr || collection->Database() == nullptr) {
        return nullptr;
    }
    return collection->Database()->FindItem(LinkedItem);
}

TInfo2Item* LinkTarget(const TInfo2Item& item) {
    if (!item.IsLink) {
        return nullptr;
    }
    const TInfo2Item* current = &item;
    // Follows links to the first item that is not one. For A linking to B and B to C, an ordinary
    // entry, the result is C. Null tells callers to use the item's own values.
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        TInfo2Item* master = current->GetMasterItem();
        if (master == nullptr) {
            // If the chain breaks after at least one step, the last item reached stands in as the
            // target. If even the first master is missing, the result is null.
            return current != &item ? const_cast<TInfo2Item*>(current) : nullptr;
        }
        // Coming back to the start is a circle. Circles that do not include the start are not seen
        // here and run into the hop limit instead.
        if (master == &item) {
            return nullptr;
        }
        if (!master->IsLink) {
            return master;
        }
        current = master;
    }
    return nullptr;
}

std::optional<TKey128> TInfo2Item::SecondKey() const {
    // An empty result has two meanings: no second password is set, or its key is not in the cache.
    // Callers that must tell them apart have to look at Hash, as ModifySecondKey() does.
    if (Hash.empty()) {
        return std::nullopt;
    }
    return SecondKeyCache().Find(Hash);
}

std::optional<TKey128> TInfo2Item::FieldKey() const {
    return UsesSecondKeyForFields(FInfoClass) ? SecondKey() : std::nullopt;
}

std::string TInfo2Item::GetLogin() const {
    // The master's login is read while the link's own stays unused. Without a reachable target the
    // item falls back to its own text.
    if (const TInfo2Item* master = LinkTarget(*this); master != nullptr) {
        return DecryptText(master->Login);
    }
    return DecryptText(Login);
}

void TInfo2Item::SetLogin(std::string_view text) {
    // While the direct master exists, a link stores no login of its own, so the given text is
    // dropped and the master is not changed. If the master cannot be found, the text is kept in
    // the link.
    Login = IsLink && GetMasterItem() != nullptr ? std::string() : EncryptText(text);
}

std::string TInfo2Item::GetPass() const {
    const TInfo2Item* source = LinkTarget(*this);
    if (source == nullptr) {
        source = this;
    }
    // The key must come from the item whose password is read, since a master's password is
    // protected under the master's own Hash.
    const std::optional<TKey128> key = source->SecondKey();
    return DecryptTextKey(source->Pass, key ? &*key : nullptr);
}

void TInfo2Item::SetPass(std::string_view text) {
    if (IsLink && GetMasterItem() != nullptr) {
        Pass.clear();
        return;
    }
    const std::optional<TKey128> key = SecondKey();
    // The new text is encrypted before the old one is wiped. If encryption throws, Pass still
    // holds its previous value.
    std::string stored = EncryptTextKey(text, key ? &*key : nullptr);
    WipeString(Pass);
    Pass = std::move(stored);
}

// URL and comment do not follow links: a link keeps its own address and notes, even though login
// and password come from its master.
std::string TInfo2Item::GetURL() const {
    return DecryptText(URL);
}

void TInfo2Item::SetURL(std::string_view text) {
    URL = EncryptText(text);
}

std::string TInfo2Item::GetComment() const {
    return DecryptText(Comment);
}

void TInfo2Item::SetComment(std::string_view text) {
    Comment = EncryptText(text);
}

bool TInfo2Item::HasLogin() const {
    // Only the stored text is looked at, so the answer needs neither decryption nor a second
    // password.
    const TInfo2Item* master = LinkTarget(*this);
    return !(master != nullptr ? master->Login : Login).empty();
}

bool TInfo2Item::HasPass() const {
    const TInfo2Item* master = LinkTarget(*this);
    return !(master != nullptr ? master->Pass : Pass).empty();
}

// ---- Second password -------------------------------------------------------

bool TInfo2Item::CheckSecondKey(std::string_view password) {
    try {
        const TSecondKey second = MakeSecondKey(password);
        // With a verifier stored, the password is right exactly when its own verifier matches. The
        // key then goes into the cache, where SecondKey() finds it for later reads and writes.
        if (!Hash.empty()) {
            if (!SameText(second.Verifier, Hash)) {
                return false;
            }
            SecondKeyCache().Add(second.Verifier, second.Key);
            return true;
        }
        // A group without a verifier accepts the password unless SecondEye is set.
        if (IsGroup && !SecondEye) {
            return true;
        }
        // Without a verifier the key has to prove itself on real data. The password is preferred,
        // then the first filled field if fields are protected in this kind. With nothing to try,
        // the password is accepted and Hash stays empty.
        const std::string* probe = nullptr;
        if (!Pass.empty()) {
            probe = &Pass;
        } else if (UsesSecondKeyForFields(FInfoClass)) {
            for (const TCrwField& field : GetFields()) {
                if (!field.Value.empty()) {
                    probe = &field.Value;
                    break;
                }
            }
        }
        if (probe != nullptr) {
            // Raises unless the value deciphers to valid UTF-8 under the key.
            std::string plain = CryptText(*probe, second.Key.span(), false);
            WipeString(plain);
            Hash = second.Verifier;
        }
        return true;
    } catch (const std::exception&) {
        // Deciphering with a wrong key raises, so an exception is the normal way for a wrong
        // password to end up here, besides a failed key derivation.
        return false;
    }
}

bool TInfo2Item::ModifySecondKey(std::string_view newPassword) {
    try {
        const TSecondKey second = MakeSecondKey(newPassword);
        return ModifySecondKey(second.Verifier, second.Key);
    } catch (const std::exception&) {
        return false;
    }
}

bool TInfo2Item::ModifySecondKey(std::string_view newVerifier, const TKey128& newKey) {
    try {
        // An empty verifier means that the second password is being removed. The values are then
        // encrypted without an extra key and newKey is ignored.
        const TKey128* next = newVerifier.empty() ? nullptr : &newKey;
        std::optional<TKey128> current;
        if (!Hash.empty()) {
            // The current password must have been checked earlier, since that is what puts its key
            // into the cache.
            current = SecondKeyCache().Find(Hash);
            if (!current) {
                // The values cannot be read without the current key; going on
                // would protect garbage under the new one.
                return false;
            }
        }
        const TKey128* old = current ? &*current : nullptr;
        // Reads a value under the old key and stores it under the new one; a null key on either
        // side means no second password there. The stored text is replaced only after both steps
        // have succeeded for that value.
        auto reprotect = [&](std::string& stored) {
            std::string plain = DecryptTextKey(stored, old);
            std::string protectedText = EncryptTextKey(plain, next);
            WipeString(plain);
            stored = std::move(protectedText);
        };
        reprotect(Pass);
        if (UsesSecondKeyForFields(FInfoClass)) {
            for (TCrwField& field : GetFields()) {
                reprotect(field.Value);
            }
        }
        // From here on the values are read by the key that belongs to the new verifier. That key
        // is not added to the cache by this method, so it has to get there before SecondKey() can
        // return it.
        Hash = std::string(newVerifier);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TInfo2Item::CanReadPass() const {
    return HasPass() && CanRead(true) && (Hash.empty() || SecondKeyCache().Contains(Hash));
}

// ---- Rights ----------------------------------------------------------------

bool TInfo2Item::CanRead(bool checkSeal) const {
    // With checkSeal false the item's own seal is ignored, but a sealed group above it still
    // refuses.
    return CheckRight(this, kRightRead, &TPassFile::CanRead, RightKind::Read, checkSeal);
}

bool TInfo2Item::CanModify() const {
    return CheckRight(this, kRightModify, &TPassFile::CanModify, RightKind::Plain, false);
}

bool TInfo2Item::CanInsert() const {
    return CheckRight(this, kRightInsert, &TPassFile::CanInsert, RightKind::Plain, false);
}

bool TInfo2Item::CanDelete() const {
    return CheckRight(this, kRightDelete, &TPassFile::CanDelete, RightKind::Delete, false);
}

bool TInfo2Item::CanShare() const {
    return CheckRight(this, kRightShare, &TPassFile::CanShare, RightKind::Plain, false);
}

bool TInfo2Item::CanSeal() const {
    return CheckRight(this, kRightSeal, &TPassFile::CanSeal, RightKind::Plain, false);
}

bool TInfo2Item::CanSecondPass() const {
    return CheckRight(this, kRightSecondPass, &TPassFile::CanSecondPass, RightKind::Plain, false);
}

bool TInfo2Item::CanUse() const {
    // Tests its own rights bit on the items but ends at the database's read flag. An item outside
    // any database cannot be used, while the other checks would let it pass.
    return CheckRight(this, kRightOpenDatabase, &TPassFile::CanRead, RightKind::Use, false);
}

bool TInfo2Item::CanAutoComplete() const {
    switch (FInfoClass) {
        case icPassword:
        case icCreditCard:
        case icLicense:
        case icECCard:
        case icCustom:
            // Besides a suitable kind this needs a non-empty Template, the key sequence to be
            // typed, and the right to read with seals respected.
            return !Template.empty() && CanRead(true);
        default:
            return false;
    }
}

std::uint16_t TInfo2Item::GetSealStatus() const {
    const TPassFile* db = Database();
    return db != nullptr ? db->ActiveSealStatus(*this) : 0;
}

std::string TInfo2Item::GetRightsString() const {
    std::uint32_t flags = 0;
    // Any flag on the item replaces the database's rights as a whole, and groups are not asked
    // here. Allowing 0x7 and denying 0x2 gives 0x5. Without own flags and without a database the
    // text is empty.
    if (AccessAllowFlag != 0 || AccessDenyFlag != 0) {
        flags = AccessAllowFlag & ~AccessDenyFlag;
    } else if (const TPassFile* db = Database(); db != nullptr) {
        flags = db->AccessRights;
    } else {
        return {};
    }
    return RightsToStr(flags);
}

// ---- Tree and identity -----------------------------------------------------

TPassFile* TInfo2Item::Database() const noexcept {
    // Goes by the collection and not by FDatabase, so an item that is in no collection has no
    // database here even if it was constructed with one.
    const TInfo2Items* collection = Collection();
    return collection != nullptr ? collection->Database() : nullptr;
}

TInfo2Item* TInfo2Item::ParentItem() const noexcept {
    const TInfo2Items* collection = Collection();
    return collection != nullptr ? collection->GetOwner() : nullptr;
}

std::string TInfo2Item::FullPath() const {
    std::string path = ID;
    // Puts the groups in front of the item's name: "c" in B in A becomes "B\c", then "A\B\c".
    // Unlike GetLocation(), there is no leading backslash.
    for (const TInfo2Item* p = ParentItem(); p != nullptr; p = p->ParentItem()) {
        path.insert(0, p->ID + "\\");
    }
    if (Collection() != nullptr) {
        // A group with an empty name leaves two backslashes in a row, as in "A\\c", which is
        // reduced to "A\c".
        path = ReplaceAll(std::move(path), "\\\\", "\\");
    }
    return path;
}

std::string TInfo2Item::GetLocation() const {
    const std::string path = PathOfGroup(ParentItem());
    return path.empty() ? "\\" : path;
}

TInfo2Items* TInfo2Item::GetOriginalCollection() const {
    const TInfo2Items* collection = Collection();
    // Only an item in the recycle bin has an original place to return to, so null is the answer
    // for all others.
    if (collection == nullptr || !collection->IsTrash() || collection->Database() == nullptr) {
        return nullptr;
    }
    TPassFile& db = *collection->Database();
    if (!SourceID.empty()) {
        // Only a group can take the item back; one binned since is still its
        // place, whose lines the item keeps there.
        for (TInfo2Items* place : {&db.Passwords(), &db.TrashCan()}) {
            TInfo2Item* group = place->FindByFinger(SourceID, true);
            // The fingerprint may belong to an entry, which cannot hold items, so such a match is
            // passed over and the search goes on in the next place.
            if (group != nullptr && group->IsGroup) {
                return &group->SubItems();
            }
        }
    }
    // The top level is the fallback when no source group was noted or when it can no longer be
    // found.
    return &db.Passwords();
}

std::string TInfo2Item::GetOriginalLoocation() {
    // The first non-empty path is remembered and returned from then on. An empty result, as for an
    // item whose place is the top level, is worked out again on each call.
    if (FOriginalLocation.empty()) {
        const TInfo2Items* original = GetOriginalCollection();
        if (original != nullptr && original->GetOwner() != nullptr) {
            FOriginalLocation = PathOfGroup(original->GetOwner());
        }
    }
    return FOriginalLocation;
}

std::string TInfo2Item::GetOwnerID() const {
    // The nearest owner wins: first the item, then its groups from the inside out, then the
    // database.
    for (const TInfo2Item* p = this; p != nullptr; p = p->ParentItem()) {
        if (!p->OwnerID.empty()) {
            return p->OwnerID;
        }
    }
    const TPassFile* db = Database();
    return db != nullptr ? db->OwnerID : std::string();
}

std::string TInfo2Item::GetDocumentNameInDB() const {
    std::string name;
    name.reserve(FingerPrint.size());
    // Gives a name without dashes and in lower case, so "AB-12" becomes "ab12".
    for (const char c : LowerCaseAscii(FingerPrint)) {
        if (c != '-') {
            name += c;
        }
    }
    return name;
}

std::int32_t TInfo2Item::GetPasswordsCount() const {
    std::int32_t count = 0;
    // Groups are searched but not counted themselves. A group with two entries and a subgroup of
    // three gives 5 here, while GetGroupsCount() gives 1.
    for (const TInfo2Item& item : SubItems()) {
        count += item.IsGroup ? item.GetPasswordsCount() : 1;
    }
    return count;
}

std::int32_t TInfo2Item::GetGroupsCount() const {
    std::int32_t count = 0;
    for (const TInfo2Item& item : SubItems()) {
        if (item.IsGroup) {
            count += 1 + item.GetGroupsCount();
        }
    }
    return count;
}

void TInfo2Item::SetCollection(TInfo2Items& target) {
    TInfo2Items* old = Collection();
    if (old == nullptr) {
        throw Exception("The item belongs to no collection.");
    }
    if (old == &target) {
        return;
    }
    // A group owned by one of its own descendants would cut the whole branch loose from the tree,
    // so this is refused before anything has changed.
    if (target.IsWithin(*this)) {
        throw Exception("An item cannot move into its own tree.");
    }
    const TInfo2Item* parent = ParentItem();
    // Must be read before the item is taken out, since its parent is unknown afterwards. Only a
    // move from a group into the bin notes a source; other moves clear it, and
    // GetOriginalCollection() takes an empty one as the top level.
    SourceID = target.IsTrash() && parent != nullptr ? parent->FingerPrint : std::string();
    TakeDatabase(target.Database());
    // Between these two lines the local pointer alone owns the item. Its position in the old
    // collection is read before it leaves.
    std::unique_ptr<TInfo2Item> self = old->items_.Extract(Index());
    target.items_.Adopt(target.Count(), std::move(self));
}

std::unique_ptr<TInfo2Item> TInfo2Item::Detach() {
    TInfo2Items* old = Collection();
    if (old == nullptr) {
        throw Exception("The item belongs to no collection.");
    }
    // Out of the tree it is out of the database, and of its index.
    TakeDatabase(nullptr);
    // The caller becomes the owner. If the returned pointer is dropped, this item is destroyed, so
    // it must not be used afterwards.
    return old->items_.Extract(Index());
}

// ---- Other -----------------------------------------------------------------

TCrwFields& TInfo2Item::GetFields() {
    // Through a link this returns the master's fields, so a change made here shows in the master
    // and in its other links. Code that means the item's own fields has to go to FFields.
    TInfo2Item* master = LinkTarget(*this);
    return master != nullptr ? *master->FFields : *FFields;
}

const TCrwFields& TInfo2Item::GetFields() const {
    const TInfo2Item* master = LinkTarget(*this);
    return master != nullptr ? *master->FFields : *FFields;
}

bool TInfo2Item::GetExpired() const {
    // Values up to 1.0 count as no date. Cutting off the time of day keeps an entry valid through
    // its last day: with EDate at 45000 it is still good at 45000.7 and expired from 45001.0 on.
    return EDate > 1.0 && std::floor(Now()) > EDate;
}

TAutoCompleteMethod TInfo2Item::GetACM() const noexcept {
    // The entry's own choice comes first, then the program-wide default, then the keyboard method.
    // The result is never acDefault, so callers need not handle it.
    if (ACM != acDefault) {
        return ACM;
    }
    return DefaultAutoCompleteMethod != acDefault ? DefaultAutoCompleteMethod : acKbd;
}

std::int32_t TInfo2Item::UsageFrequency() const {
    // Whole days since creation. The absolute value copes with a creation date in the future, and
    // the 1 added below avoids a division by zero on the first day.
    const double days = std::trunc(std::fabs(Now() - Created));
    // Halves go to the even neighbour, as the default rounding mode does.
    const double v = std::nearbyint(static_cast<double>(UsageCount) * 100.0 / (days + 1.0));
    if (v <= 20) {
        return 1;
    }
    if (v <= 50) {
        return 2;
    }
    if (v <= 90) {
        return 3;
    }
    if (v <= 150) {
        return 4;
    }
    return 5;
}

bool TInfo2Item::IsURLMatches(std::string_view address) const {
    // Without a main address nothing matches, not even the additional masks in FURLs.
    if (URL.empty()) {
        return false;
    }
    std::string own = GetURL();
    const bool same = SameURL(address, own);
    WipeString(own);
    if (same) {
        return true;
    }
    return std::any_of(FURLs.begin(), FURLs.end(),
                       [&](const std::string& mask) { return MatchesMask(address, mask); });
}

void TInfo2Item::UpdateImage(const TIconItems& icons) {
    ImageCRC = 0;
    // The sign is tested before the conversion, because the default of -1 would otherwise become a
    // huge unsigned number. A missing or hidden icon leaves the checksum at zero.
    if (ImageCustom && ImageIndex >= 0 && static_cast<std::size_t>(ImageIndex) < icons.Count()) {
        const TIconItem& icon = icons[static_cast<std::size_t>(ImageIndex)];
        if (!icon.Hidden) {
            ImageCRC = icon.CRC;
        }
    }
}

void TInfo2Item::LoadFromWebForm(std::string_view xml) {
    if (xml.empty()) {
        return;
    }
    TXmlParser parser;  // wipes the text and the tree however this ends
    parser.LoadText(xml);
    std::string sequence;
    // Adds an input as a field and appends its name to the key sequence, so the order of typing
    // follows the order in the form.
    auto addField = [&](const std::string& fieldName, const std::string& value) {
        TCrwField& field = GetFields().Add();
        field.name = fieldName;
        field.SetValue(value);
        field.InputId = fieldName;
        sequence += "<" + fieldName + "><TAB>";
    };
    for (const TXmlNode& form : parser.Root().ChildNodes()) {
        const TXmlNode* fields = form.GetChildNode("fields");
        if (fields == nullptr || !fields->HasChildNodes()) {
            return;
        }
        std::size_t j = 0;
        for (const TXmlNode& input : fields->ChildNodes()) {
            // Inputs are numbered before empty ones are skipped, so a made-up name reflects the
            // position in the form: an unnamed third input is called "fld_2".
            const std::size_t index = j++;
            std::string value = input.Text();
            if (value.empty()) {
                continue;
            }
            std::string fieldName = input.GetAttribute("name");
            if (fieldName.empty()) {
                fieldName = "fld_" + std::to_string(index);
            }
            const std::string& type = input.GetAttribute("type");
            if (SameText(type, "text") || SameText(type, "email") || SameText(type, "number")) {
                // The sequence doubles as the memory of what has been assigned. The first
                // text-like input becomes the login and later ones become fields; passwords work
                // the same way. This holds across all forms, as the sequence is shared.
                if (sequence.find("<USER>") != std::string::npos) {
                    addField(fieldName, value);
                } else {
                    SetLogin(value);
                    LoginId = fieldName;
                    sequence += "<USER><TAB>";
                }
            } else if (SameText(type, "password")) {
                if (sequence.find("<PASS>") != std::string::npos) {
                    addField(fieldName, value);
                } else {
                    SetPass(value);
                    PassId = fieldName;
                    sequence += "<PASS><TAB>";
                }
            }
            WipeString(value);
        }
    }
    constexpr std::string_view kTab = "<TAB>";
    // The last field needs no tab behind it, since Enter follows. A user name, a password and a
    // text input named "code" give "<USER><TAB><PASS><TAB><code><ENTER>".
    if (sequence.size() >= kTab.size() &&
        std::string_view(sequence).substr(sequence.size() - kTab.size()) == kTab) {
        sequence.resize(sequence.size() - kTab.size());
    }
    // If no usable input was found, an existing Template is left as it is.
    if (!sequence.empty()) {
        Template = sequence + "<ENTER>";
    }
}

void TInfo2Item::ApplyFieldLayout(TInfoClass kind) {
    const auto layout = std::find_if(std::begin(kLayouts), std::end(kLayouts),
                                     [kind](const Layout& l) { return l.kind == kind; });
    // Kinds without a standard layout, such as icPassword and icCustom, keep their fields
    // unchanged.
    if (layout == std::end(kLayouts)) {
        return;
    }
    TCrwFields& fields = GetFields();
    const std::size_t count = layout->count;
    // Fields are matched by position, so the surplus is cut from the end together with its values.
    // Changing an entry with 12 fields to a credit card loses the last two, and the first ten keep
    // their values under new names.
    while (fields.Count() > count) {
        fields.Delete(fields.Count() - 1);
    }
    while (fields.Count() < count) {
        fields.Add();
    }
    for (std::size_t i = 0; i < count; ++i) {
        const LayoutField& standard = layout->fields[i];
        TCrwField& field = fields[i];
        field.name = standard.name;
        if (standard.type != kKeep) {
            field.Type_ = static_cast<TFieldType>(standard.type);
        }
        if (standard.hidden) {
            field.Visible = false;
        }
    }
}

int DepthBelow(const TInfo2Item* parent) noexcept {
    // Counts the levels from the given group up to the top: null gives 0 and a top-level group
    // gives 1.
    int depth = 0;
    for (; parent != nullptr; parent = parent->ParentItem()) {
        ++depth;
    }
    return depth;
}

int TreeHeight(const TInfo2Item& item) noexcept {
    int height = 0;
    // A leaf has height 1 and a group is one higher than its tallest child, so adding this to
    // DepthBelow() of a target group gives the deepest level a move would reach. History versions
    // are not counted.
    for (const TInfo2Item& child : item.SubItems()) {
        height = std::max(height, TreeHeight(child));
    }
    return height + 1;
}

}  // namespace cv
