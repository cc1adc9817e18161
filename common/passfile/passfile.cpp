/*
 * Describes a password database's stored properties to the generic reader and keeps its derived
 * state in step with its entries: the fingerprint index, two sorted lists, the recycle bin limit
 * and the auto-type templates. After a reader has filled the object, Loaded must run, because it
 * builds the index from the three entry trees before it trims the bin. The index holds plain
 * pointers that it does not own, and each entry's FIndexRefs counts the keys naming it, so an
 * entry being freed can tell whether any key still points at it. The clean-up and search methods
 * walk the password tree and change or collect entries in place.
 */
#include "common/passfile/passfile.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/passfile/passfile_walk.h"
#include "common/passfile/second_key_cache.h"
#include "common/passfile/utils.h"
#include "platform/text.h"

namespace cv {

using passfile_detail::WalkItems;

namespace {

constexpr std::string_view kFileLocationNames[] = {"flLocal",     "flUSB",     "flInternet",
                                                   "flCRVServer", "flDropbox", "flGoogleDrive",
                                                   "flOneDrive",  "flBoxNet",  "flHiDrive"};
constexpr std::string_view kAuthenticationTypeNames[] = {
    "atPasswordOnly", "atPasswordAndExtKey", "atExtKeyOnly", "atIntegrated", "atAzure", "atOidc"};
constexpr std::string_view kEncryptionTypeNames[] = {"etAES_ECB", "etAES_CBC"};
constexpr std::string_view kKDFTypeNames[] = {"kdfLMD", "kdfPBKDF2"};

// Inserts into a list kept sorted by the locale's order, letters in any case;
// false when the list already has the text.
bool AddSorted(std::vector<std::string>& lines, std::string_view text) {
    // The binary search needs the list to be in AnsiCompareText order already, and inserting at
    // the place it finds keeps that order. With "Bank" and "Mail" in the list, "bank" lands on
    // "Bank", compares equal and is refused, while "Forum" lands on "Mail" and goes in before it.
    const auto pos = std::lower_bound(
        lines.begin(), lines.end(), text,
        [](const std::string& a, std::string_view b) { return AnsiCompareText(a, b) < 0; });
    // The end check comes first because a text that sorts after every line gives an iterator that
    // must not be dereferenced.
    if (pos != lines.end() && AnsiCompareText(*pos, text) == 0) {
        return false;
    }
    lines.insert(pos, std::string(text));
    return true;
}

// Replaces the target by inserting line by line, so the source may be unsorted and hold
// duplicates. Of lines that differ only in case the first spelling stays: "Mail", "bank", "MAIL"
// becomes "bank", "Mail".
void AssignSorted(std::vector<std::string>& target, const std::vector<std::string>& lines) {
    // Given the target itself as source, the clear below would wipe the lines before they were
    // read.
    if (&target == &lines) {
        return;
    }
    target.clear();
    for (const std::string& line : lines) {
        AddSorted(target, line);
    }
}

// A linear scan, because Templates, the list it is used on, is not kept sorted. Letters match in
// any case.
bool HasLine(const std::vector<std::string>& lines, std::string_view text) {
    return std::any_of(lines.begin(), lines.end(),
                       [text](const std::string& line) { return AnsiSameText(line, text); });
}

}  // namespace

const TEnumInfo kFileLocationInfo{"TFileLocation", kFileLocationNames};
const TEnumInfo kAuthenticationTypeInfo{"TAuthenticationType", kAuthenticationTypeNames};
const TEnumInfo kEncryptionTypeInfo{"TEncryptionType", kEncryptionTypeNames};
const TEnumInfo kKDFTypeInfo{"TKDFType", kKDFTypeNames};

// Each Default or Stored call qualifies the property named just before it, so these calls must
// move together with their property. The Default values repeat the member initialisers in
// passfile.h; change both together, or a new database and the table disagree about what the
// default is.
const TClassInfo& TPassFile::StaticClassInfo() {
    using T = TPassFile;
    using Lines = std::vector<std::string>;
    // Built on the first call and shared by every database afterwards; the language makes the
    // initialisation of a local static happen once even when threads race for it.
    static const TClassInfo info =
        TClassBuilder<T>("TPassFile")
            // Content.
            .Collection("Passwords", &T::FPasswords)
            .TypeName("TInfo2Items")
            .Collection("TrashCan", &T::FTrashCan)
            .TypeName("TInfo2Items")
            .Collection("InfoTemplates", &T::FInfoTemplates)
            .TypeName("TInfo2Items")
            .Collection("MPHistoryItems", &T::FMPHistoryItems)
            .TypeName("TMPHistoryItems")
            .Strings("Templates", &T::Templates)
            .Collection("GlobalFields", &T::FGlobalFields)
            .TypeName("TCrwFields")
            .Collection("GenTemplates", &T::FGenTemplates)
            .TypeName("TGenTemplates")
            .Collection("IconItems", &T::FIconItems)
            .TypeName("TIconItems")
            .Strings("Favorites", &T::Favorites)
            .Strings("SitesToIgnore", [](T& t) -> Lines& { return t.FSitesToIgnore; })
            .Strings("Categories", [](T& t) -> Lines& { return t.FCategories; })
            .Collection("AccessPermissions", &T::FAccessPermissions)
            .TypeName("TCRVAccessUsers")
            // Header settings.
            .String("FingerPrint", &T::FingerPrint)
            .String("Hint", &T::Hint)
            .String("Comments", &T::Comments)
            .DateTime("LastModified", &T::LastModified)
            .DateTime("LastBackup", &T::LastBackup)
            .Integer("BackupInterval", &T::BackupInterval)
            .Default(0)
            .Enum("BackupLocation", kFileLocationInfo, &T::BackupLocation)
            .Default(flLocal)
            .String("BackupPath", &T::BackupPath)
            .String("BackupDisplayName", &T::BackupDisplayName)
            .DateTime("LastExpiryCheck", &T::LastExpiryCheck)
            .Bool("LastShowEditPass", &T::LastShowEditPass)
            .Default(false)
            .Bool("KeepHistory", &T::KeepHistory)
            .Default(true)
            .Integer("MaxHistory", &T::MaxHistory)
            .Default(7)
            .Integer("RecycleKeepNumber", &T::RecycleKeepNumber)
            .Default(1000)
            .Integer("DataFormat", &T::DataFormat)
            .Default(0)
            .DateTime("LastSyncTime", &T::LastSyncTime)
            .Enum("AuthType", kAuthenticationTypeInfo, &T::AuthType)
            .Default(atPasswordOnly)
            .Enum("EncType", kEncryptionTypeInfo, &T::EncType)
            .Default(etAES_ECB)
            .Enum("KDFType", kKDFTypeInfo, &T::KDFType)
            .Default(kdfLMD)
            .Integer("KDFIterations", &T::KDFIterations)
            .Default(0)
            .Bool("Compressed", &T::Compressed)
            .Default(false)
            .String("ROZazava", &T::ROZazava)
            .Integer("ServerPort", &T::ServerPort)
            .Default(0)
            .String("ServerUser", &T::ServerUser)
            .DateTime("ServerTime", &T::ServerTime)
            .Integer("InfoClasses", &T::InfoClasses)
            .Default(kAllInfoClasses)
            .String("OwnerID", &T::OwnerID)
            .String("UserID", &T::UserID)
            .Integer("ImageIndex", &T::ImageIndex)
            .Default(-1)
            .Bool("ImageCustom", &T::ImageCustom)
            .Default(false)
            .String("ImageName", &T::ImageName)
            .String("Hash", &T::Hash)
            .Bool("LogAcess", &T::LogAcess)
            .Default(false)
            .Bool("ReasonDelete", &T::ReasonDelete)
            .Default(false)
            // Password policy.
            .Bool("PolicyForce", &T::PolicyForce)
            .Default(true)
            .Bool("DictionaryCheck", &T::DictionaryCheck)
            .Default(true)
            .Integer("PolicyMinLength", &T::PolicyMinLength)
            .Default(10)
            .Bool("PolicyIncludeAtLeast", &T::PolicyIncludeAtLeast)
            .Default(true)
            .Integer("PolicyMinGroups", &T::PolicyMinGroups)
            .Default(3)
            .Integer("PolicySelectedGroups", &T::PolicySelectedGroups)
            .Default(15)
            .Bool("MustUseSecondPass", &T::MustUseSecondPass)
            .Default(false)
            // Access state.
            .Bool("AccessPolicy", &T::AccessPolicy)
            .Default(false)
            .Integer("AccessRights", &T::AccessRights)
            .Default(0xFFFFFFFFu)
            .Strings("AccessAllow", &T::AccessAllow)
            .Strings("AccessDeny", &T::AccessDeny)
            .Strings("AccessInclude", &T::AccessInclude)
            .Integer("AccessLimitHours", &T::AccessLimitHours)
            .Default(0)
            .String("AccessTimeServer", &T::AccessTimeServer)
            .DateTime("AccessLimitTime", &T::AccessLimitTime)
            // Run-time state.
            .Bool("Modified", &T::Modified)
            .Stored(false)
            .Bool("CanRead", &T::CanRead)
            .Stored(false)
            .Bool("CanModify", &T::CanModify)
            .Stored(false)
            .Bool("CanDelete", &T::CanDelete)
            .Stored(false)
            .Bool("CanInsert", &T::CanInsert)
            .Stored(false)
            .Bool("CanSecondPass", &T::CanSecondPass)
            .Stored(false)
            .Bool("CanAddonFill", &T::CanAddonFill)
            .Stored(false)
            .Bool("CanAddonSuggest", &T::CanAddonSuggest)
            .Stored(false)
            .Bool("CanShare", &T::CanShare)
            .Stored(false)
            .Bool("CanSeal", &T::CanSeal)
            .Stored(false)
            .Bool("CanRecycleBin", &T::CanRecycleBin)
            .Stored(false)
            .Bool("NeedConversion", &T::NeedConversion)
            .Stored(false)
            .Integer("ClientType", &T::ClientType)
            .Stored(false)
            .Build();
    return info;
}

// The three entry trees receive this database as their owner while it is still under construction.
// FIndex is declared before them, so it already exists by then.
TPassFile::TPassFile()
    : LastModified(Now()),
      FPasswords(nullptr, this),
      FTrashCan(nullptr, this),
      FInfoTemplates(nullptr, this) {
    FTrashCan.SetTrash(true);
    FInfoTemplates.SetTemplates(true);
}

TPassFile::~TPassFile() {
    // Emptying the index first also sets the reference counts to 0, so an entry freed afterwards
    // finds no key of its own and skips the full scan in ForgetEntry.
    ClearIndex();
    // The collections free their entries next.
}

void TPassFile::SetSitesToIgnore(const std::vector<std::string>& lines) {
    AssignSorted(FSitesToIgnore, lines);
}

// Returns false and changes nothing when the site is already listed in any letter case.
bool TPassFile::AddSiteToIgnore(std::string_view site) {
    return AddSorted(FSitesToIgnore, site);
}

void TPassFile::SetCategories(const std::vector<std::string>& lines) {
    AssignSorted(FCategories, lines);
}

bool TPassFile::AddCategory(std::string_view category) {
    return AddSorted(FCategories, category);
}

void TPassFile::Loaded() {
    if (FingerPrint.empty()) {
        FingerPrint = GenerateGUID();
    }
    // Only a missing default goes to the front; one that is already further down keeps its place.
    if (!HasLine(Templates, kDefaultAutoTypeTemplate)) {
        Templates.insert(Templates.begin(), std::string(kDefaultAutoTypeTemplate));
    }
    // The index is rebuilt before the bin is trimmed, so entries dropped from the bin take their
    // own keys out of a current index. Trimming may set Modified, which means a database can count
    // as changed right after loading.
    RebuildIndex();
    ApplyRecycleBinSettings();
}

// ---- Fingerprint index -----------------------------------------------------

void TPassFile::Unlink(TInfo2Item* entry) noexcept {
    // FIndexRefs is the number of index keys that name the entry. It can exceed 1: an entry
    // indexed under "A", given fingerprint "B" and added again is held by both keys. The test for
    // a positive count keeps it from dropping below zero.
    if (entry != nullptr && entry->FIndexRefs > 0) {
        --entry->FIndexRefs;
    }
}

void TPassFile::ClearIndex() noexcept {
    // Every indexed entry is dereferenced here, so none may be freed while a key still names it;
    // ForgetEntry upholds that rule.
    for (auto& [key, entry] : FIndex) {
        entry->FIndexRefs = 0;
    }
    FIndex.clear();
}

void TPassFile::IndexTree(TInfo2Items& items) {
    WalkItems(items, [this](TInfo2Item& item) { AddToIndex(item); });
}

void TPassFile::RebuildIndex() {
    // The old keys must go first, or entries would keep counts and keys from fingerprints they no
    // longer have. If a fingerprint occurs more than once, the entry walked last holds the key.
    ClearIndex();
    IndexTree(FPasswords);
    IndexTree(FTrashCan);
    IndexTree(FInfoTemplates);
}

void TPassFile::AddToIndex(TInfo2Item& entry) noexcept {
    // An entry of another database (or of none) would outlive its key here.
    if (entry.Database() != this) {
        return;
    }
    try {
        // The insertion may run out of memory, and an exception leaving a noexcept function would
        // end the program, hence the catch. The count is raised only after the map holds the
        // entry, so a failed insertion leaves both unchanged.
        auto [it, inserted] = FIndex.try_emplace(entry.FingerPrint, &entry);
        if (!inserted) {
            // Adding the same entry twice under one key must not count twice, or its count would
            // never return to 0.
            if (it->second == &entry) {
                return;
            }
            // The entry that loses the key gives up its reference before the pointer is replaced;
            // otherwise its count would claim a key it no longer has.
            Unlink(it->second);
            it->second = &entry;
        }
        ++entry.FIndexRefs;
    } catch (const std::exception&) {
        // Not indexed; FindItem still finds it by searching.
    }
}

void TPassFile::DeleteFromIndex(const TInfo2Item* entry) noexcept {
    if (entry == nullptr) {
        return;
    }
    try {
        // Looks up the fingerprint the entry has now, so call this before changing the
        // fingerprint. The key goes whichever entry holds it, which is why the holder found in the
        // map is unlinked and not the argument.
        const auto it = FIndex.find(entry->FingerPrint);
        if (it != FIndex.end()) {
            Unlink(it->second);
            FIndex.erase(it);
        }
    } catch (const std::exception&) {
        // Hashing a key does not fail in practice.
    }
}

void TPassFile::ForgetEntry(TInfo2Item& entry) noexcept {
    try {
        // The quick path removes the key only if it names this very entry; another entry with the
        // same fingerprint keeps its place in the index.
        const auto it = FIndex.find(entry.FingerPrint);
        if (it != FIndex.end() && it->second == &entry) {
            FIndex.erase(it);
            Unlink(&entry);
        }
    } catch (const std::exception&) {
        // Fall through to the full scan.
    }
    // A remaining count means older keys still point here. For an entry held by "A" and "B" whose
    // fingerprint is "B", the lookup above removes "B" and lowers the count from 2 to 1, and this
    // scan removes "A". Skipping it would leave a pointer to freed memory in the index.
    if (entry.FIndexRefs > 0) {
        // Indexed under a fingerprint it no longer has.
        for (auto it = FIndex.begin(); it != FIndex.end();) {
            // Erasing returns the next valid iterator, so the loop must not advance again after a
            // removal.
            it = it->second == &entry ? FIndex.erase(it) : std::next(it);
        }
        entry.FIndexRefs = 0;
    }
}

TInfo2Item* TPassFile::FindItem(std::string_view fingerPrint) {
    // The pointer returned still belongs to its collection and is valid only until that entry is
    // freed.
    if (const auto it = FIndex.find(std::string(fingerPrint)); it != FIndex.end()) {
        return it->second;
    }
    // Reached for entries that could not be indexed and for fingerprints written in another letter
    // case. A hit is not added to the index, so repeating such a lookup searches the trees again.
    for (TInfo2Items* items : {&FPasswords, &FTrashCan, &FInfoTemplates}) {
        if (TInfo2Item* found = items->FindByFinger(fingerPrint, true)) {
            return found;
        }
    }
    return nullptr;
}

const TInfo2Item* TPassFile::FindItem(std::string_view fingerPrint) const {
    // The cast lets both overloads share one search; the result goes back to the caller as a
    // pointer to const.
    return const_cast<TPassFile*>(this)->FindItem(fingerPrint);
}

// ---- Maintenance -----------------------------------------------------------

void TPassFile::ApplyRecycleBinSettings() {
    // A count of 0 or less (only ever read from a file) keeps everything:
    // emptying the bin at every load would lose what users meant to restore.
    if (RecycleKeepNumber <= 0) {
        return;
    }
    // The conversion relies on the check above: a negative number would turn into a huge unsigned
    // limit.
    const auto keep = static_cast<std::size_t>(RecycleKeepNumber);
    bool deleted = false;
    // The front item goes in each pass and the rest move up, so index 0 is right every time. With
    // 1003 items and a limit of 1000, three passes run and the loop stops at 1000.
    while (FTrashCan.Count() > keep) {
        // Freeing an entry takes it and its members out of the index.
        FTrashCan.Delete(0);
        deleted = true;
    }
    if (deleted) {
        Modified = true;
    }
}

bool TPassFile::CheckSecondKey(std::string_view password) const {
    // Without a second password any input is accepted, and no key is derived or cached.
    if (Hash.empty()) {
        return true;
    }
    try {
        const TSecondKey second = MakeSecondKey(password);
        if (!SameText(second.Verifier, Hash)) {
            return false;
        }
        // The key is stored under the computed verifier, and only after it matched, so a wrong
        // password leaves no entry in the cache.
        SecondKeyCache().Add(second.Verifier, second.Key);
        return true;
    } catch (const std::exception&) {
        // An exception while deriving or caching the key counts as a refusal instead of reaching
        // the caller.
        return false;
    }
}

void TPassFile::CopyPropsTo(TPassFile& dest) const {
    dest.Hash = Hash;
    dest.Comments = Comments;
    dest.Hint = Hint;
}

void TPassFile::UpdateTemplates() {
    if (!HasLine(Templates, kDefaultAutoTypeTemplate)) {
        Templates.emplace_back(kDefaultAutoTypeTemplate);
    }
    WalkItems(FPasswords, [this](const TInfo2Item& item) {
        // HasLine also sees the lines appended during this walk, so two entries whose templates
        // differ only in case add a single line.
        if (!item.IsGroup && !item.Template.empty() && !HasLine(Templates, item.Template)) {
            Templates.push_back(item.Template);
        }
    });
}

void TPassFile::ClearHistory() {
    WalkItems(FPasswords, [](TInfo2Item& item) {
        // The const accessor is used for counting; the mutable one is called only on entries that
        // have history to clear.
        if (!item.IsGroup && std::as_const(item).HistoryItems().Count() > 0) {
            item.HistoryItems().Clear();
        }
    });
}

void TPassFile::ClearAttachments() {
    WalkItems(FPasswords, [](TInfo2Item& item) {
        if (!item.IsGroup && item.InfoClass() != icCertificate &&
            std::as_const(item).Attachments().Count() > 0) {
            item.Attachments().Clear();
        }
    });
}

void TPassFile::ClearIcons() {
    // A custom ImageIndex refers to FIconItems, which is emptied at the end, so it returns to -1,
    // the default. An index that is not custom does not refer to that list and stays.
    if (ImageCustom) {
        ImageCustom = false;
        ImageIndex = -1;
    }
    WalkItems(FPasswords, [](TInfo2Item& item) {
        // Groups are reset too, unlike in ClearHistory and ClearAttachments, which pass over them.
        if (item.ImageCustom) {
            item.ImageIndex = -1;
            item.ImageCustom = false;
        }
    });
    FIconItems.Clear();
}

void TPassFile::SortFavorites(bool ascending) {
    // Favourites without an entry compare equal to everything, which is no
    // ordering a sort may rely on: they keep their places and the others are
    // sorted into the remaining ones.
    std::vector<std::size_t> places;
    std::vector<std::pair<std::string, std::string>> found;  // name, fingerprint
    for (std::size_t i = 0; i < Favorites.size(); ++i) {
        // Only the password tree is searched, so a favourite whose entry lies in the recycle bin
        // counts as having none and stays where it is.
        if (const TInfo2Item* item = FPasswords.FindByFinger(Favorites[i], true)) {
            places.push_back(i);
            found.emplace_back(item->ID, Favorites[i]);
        }
    }
    std::stable_sort(found.begin(), found.end(), [ascending](const auto& a, const auto& b) {
        const int c = AnsiCompareStr(a.first, b.first);
        // Both directions use a strict comparison, as the sort requires; negating the ascending
        // test would make equal names precede each other. Entries with equal names keep their
        // relative order either way.
        return ascending ? c < 0 : c > 0;
    });
    // Both lists have the same length, and places is ascending. For favourites f1 "Mail", x
    // without an entry and f2 "Bank", places is 0 and 2; the ascending sort puts f2 before f1, and
    // the result is f2, x, f1.
    for (std::size_t i = 0; i < places.size(); ++i) {
        Favorites[places[i]] = std::move(found[i].second);
    }
}

TInfo2ItemArray TPassFile::FindEntriesByTitle(std::string_view title) {
    TInfo2ItemArray result;
    WalkItems(FPasswords, [&](TInfo2Item& item) {
        // The title is matched in both directions: an entry with "Mail" is found for the window
        // "Mail - Inbox" as well as for the shorter text "Mai". The cheap tests come first, so
        // text is compared only for entries that may be returned.
        if (!item.IsGroup && !item.WndTitle.empty() && item.CanRead(true) && !item.GetExpired() &&
            (AnsiContainsText(item.WndTitle, title) || AnsiContainsText(title, item.WndTitle))) {
            result.push_back(&item);
        }
        // Returning false ends the walk. With 40 entries held it goes on; the 41st reaches
        // kMaxEntriesByTitle and stops it, so a full result may not include every match.
        return result.size() < kMaxEntriesByTitle;
    });
    return result;
}

}  // namespace cv
