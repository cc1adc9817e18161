/*
 * Holds shared links: their XML form, their random identifiers and the locked container that hands
 * them out. AddLink gives a record its identifier, and ClaimOpening checks the link and counts the
 * opening in one step. Adding, removing, reading and claiming each take the container's lock for
 * the whole call, and those that change a link also mark the container modified. What leaves these
 * calls is a copy, never a pointer into the collection. Logs can name a link through
 * SharedLinkLogId, which gives a shortened hash in place of the identifier.
 */
#include "server/store/shared_links.h"

#include <openssl/evp.h>

#include <array>
#include <utility>

#include "common/model/crv_items.h"
#include "common/model/object_xml.h"
#include "common/passfile/utils.h"
#include "platform/random.h"
#include "platform/text.h"

namespace cv {

namespace {

// Names for the enum's class information, matched by position, so the order must follow
// TSharedLinkType. The XML stores the number instead.
constexpr std::string_view kSharedLinkTypeNames[] = {"sltEntry", "sltText", "sltFile"};
constexpr std::size_t kSharedLinkIdBytes = 20;
constexpr std::size_t kLogIdDigits = 16;

// Two lower-case digits a byte, high half first: 0x3F becomes "3f".
std::string LinkHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// Zero and negative counts leave no attribute. An AccessCount of 0 is thus not written, and
// loading reads its absence as 0 again.
void SetLinkCount(pugi::xml_node& element, const char* name, std::int32_t value) {
    if (value > 0) {
        SetXmlAttr(element, name, std::to_string(value));
    }
}

}  // namespace

const TEnumInfo kSharedLinkTypeInfo{"TSharedLinkType", kSharedLinkTypeNames};

void LoadSharedLinkFromXML(const pugi::xml_node& element, SharedLinkRecord& link) {
    // Without the attribute the record keeps the UUID it came with, while the fields below fall
    // back to fixed defaults.
    if (const TOptionalValue uuid = XmlAttr(element, "UUID")) {
        link.UUID = *uuid;
    }
    const std::int32_t type = VarAsInteger(XmlAttr(element, "Type"), 0);
    // A number outside the enum, such as -1, must not be cast into it; it is read as a text link.
    link.Type_ = type >= 0 && type <= sltFile ? static_cast<TSharedLinkType>(type) : sltText;
    link.Author = VarAsString(XmlAttr(element, "Author"), "");
    link.DBID = VarAsString(XmlAttr(element, "DBID"), "");
    link.EntryID = VarAsString(XmlAttr(element, "EntryID"), "");
    link.Created = VarAsFloat(XmlAttr(element, "Created"), 0);
    link.Expires = VarAsFloat(XmlAttr(element, "Expires"), 0);
    link.Data = VarAsString(XmlAttr(element, "Data"), "");
    link.AccessMax = VarAsInteger(XmlAttr(element, "AccessMax"), 1);
    link.AccessCount = VarAsInteger(XmlAttr(element, "AccessCount"), 0);
    link.IncludeTOTP = VarAsBoolean(XmlAttr(element, "IncludeTOTP"), false);
}

void SaveSharedLinkToXML(const SharedLinkRecord& link, pugi::xml_node& element) {
    SetXmlAttr(element, "UUID", link.UUID);
    // An entry link is written without a type, and loading takes a missing one as 0.
    if (link.Type_ > sltEntry) {
        SetXmlAttr(element, "Type", std::to_string(link.Type_));
    }
    SetXmlText(element, "Author", link.Author);
    SetXmlText(element, "DBID", link.DBID);
    SetXmlText(element, "EntryID", link.EntryID);
    SetXmlDate(element, "Created", link.Created);
    SetXmlDate(element, "Expires", link.Expires);
    SetXmlText(element, "Data", link.Data);
    SetLinkCount(element, "AccessMax", link.AccessMax);
    SetLinkCount(element, "AccessCount", link.AccessCount);
    SetXmlFlag(element, "IncludeTOTP", link.IncludeTOTP);
}

// 20 random bytes give 40 hex digits. Uniqueness is not checked here; AddLink does that.
std::string NewSharedLinkId() {
    std::array<std::uint8_t, kSharedLinkIdBytes> bytes{};
    RandomBytes(bytes);
    return LinkHex(bytes);
}

std::string SharedLinkLogId(std::string_view uuid) {
    // Lowered before hashing, so that one identifier written in either case gets the same log
    // name.
    const std::string lower = LowerCaseAscii(uuid);
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(lower.data(), lower.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        return "link ?";
    }
    // The first 8 bytes of the SHA-256 digest make 16 digits: enough to match log lines, while the
    // identifier cannot be read back from them. If hashing fails, the fixed text above stands in,
    // and the caller still gets something to log.
    return "link " + LinkHex(std::span(digest).first(kLogIdDigits / 2));
}

// Checks the form alone, 40 hex digits in either case; whether such a link exists is for the
// container to say.
bool IsSharedLinkIdShaped(std::string_view text) noexcept {
    if (text.size() != kSharedLinkIdBytes * 2) {
        return false;
    }
    for (const char c : text) {
        if (HexDigitValue(c) < 0) {
            return false;
        }
    }
    return true;
}

// Ties each property name to its member. The information is built on the first call and shared by
// all later ones.
const TClassInfo& TSharedLink::StaticClassInfo() {
    using T = TSharedLink;
    static const TClassInfo info = TClassBuilder<T>("TSharedLink")
                                       .String("UUID", &T::UUID)
                                       .Enum("Type_", kSharedLinkTypeInfo, &T::Type_)
                                       .String("Author", &T::Author)
                                       .String("DBID", &T::DBID)
                                       .String("EntryID", &T::EntryID)
                                       .DateTime("Created", &T::Created)
                                       .DateTime("Expires", &T::Expires)
                                       .Integer("AccessMax", &T::AccessMax)
                                       .Integer("AccessCount", &T::AccessCount)
                                       .String("Data", &T::Data)
                                       .Bool("IncludeTOTP", &T::IncludeTOTP)
                                       .Build();
    return info;
}

// The pointer leads into the collection, so it is good only while the container's lock is held and
// no link is added or deleted.
TSharedLink* TSharedLinks::Find(std::string_view uuid) noexcept {
    // The test comes before the decrement, so an unsigned index works: with three links i runs 2,
    // 1, 0, and with none the body is skipped.
    for (std::size_t i = Count(); i-- > 0;) {
        if (SameText(items_[i].UUID, uuid)) {
            return &items_[i];
        }
    }
    return nullptr;
}

const TClassInfo& TSharedLinkContainer::StaticClassInfo() {
    // Passing the parent's information keeps its properties next to the links collection.
    static const TClassInfo info =
        TClassBuilder<TSharedLinkContainer>("TSharedLinkContainer",
                                            TCustomSettingsContainer::StaticClassInfo())
            .Collection("SharedLinks", &TSharedLinkContainer::links_)
            .TypeName("TSharedLinks")
            .Build();
    return info;
}

void TSharedLinkContainer::Lock() {
    // Waits for a limited time and then raises. A lock_guard whose constructor raises never
    // unlocks, so a timed-out caller does not release another's lock.
    if (!lock_.try_lock_for(kLockTimeout)) {
        throw ELockTimeout("shared links");
    }
}

// Takes no lock itself, unlike the methods below, so the caller must see to it that nobody else
// uses the links meanwhile.
void TSharedLinkContainer::PruneExpired(TDateTime now) noexcept {
    // Goes from the back, because a deletion moves only the links behind it, and those have been
    // checked already.
    for (std::size_t i = links_.Count(); i-- > 0;) {
        if (links_[i].Expired(now) || links_[i].UsedUp()) {
            links_.Delete(i);
        }
    }
}

std::string TSharedLinkContainer::AddLink(SharedLinkRecord link) {
    const std::lock_guard lock(*this);
    do {
        // Replaces any UUID the caller passed in, and draws again while the new one is taken. The
        // lock is held from this check to the insertion, so no other call can take the identifier
        // in between.
        link.UUID = NewSharedLinkId();
    } while (links_.Find(link.UUID) != nullptr);
    TSharedLink& added = links_.Add();
    // Assigns the record part alone, leaving what the collection item adds to it untouched.
    static_cast<SharedLinkRecord&>(added) = std::move(link);
    SetModified(true);
    // Taken from the stored link, since the local record has been moved from.
    return added.UUID;
}

// An unknown identifier is no error: nothing is removed and the container is not marked modified.
void TSharedLinkContainer::RemoveLink(std::string_view uuid) {
    const std::lock_guard lock(*this);
    for (std::size_t i = links_.Count(); i-- > 0;) {
        if (SameText(links_[i].UUID, uuid)) {
            links_.Delete(i);
            SetModified(true);
            return;
        }
    }
}

// Only looks: the opening is not counted, and expired or used-up links are returned as well.
std::optional<SharedLinkRecord> TSharedLinkContainer::Get(std::string_view uuid) {
    const std::lock_guard lock(*this);
    if (const TSharedLink* link = links_.Find(uuid)) {
        return link->Record();
    }
    return std::nullopt;
}

// Checks and counts under one lock, so two callers cannot both take the last opening. On a refusal
// neither the count nor the opened record is touched.
SharedLinkClaim TSharedLinkContainer::ClaimOpening(std::string_view uuid, TDateTime now,
                                                   SharedLinkRecord* opened) {
    const std::lock_guard lock(*this);
    TSharedLink* link = links_.Find(uuid);
    if (link == nullptr) {
        return SharedLinkClaim::NotFound;
    }
    // Tested before the expiry, so a link that is both used up and expired is reported as used up.
    if (link->UsedUp()) {
        return SharedLinkClaim::UsedUp;
    }
    if (link->Expired(now)) {
        return SharedLinkClaim::Expired;
    }
    ++link->AccessCount;
    SetModified(true);
    // The caller may pass null when only the answer matters. The copy is made after the count, so
    // a first opening shows an AccessCount of 1.
    if (opened != nullptr) {
        *opened = link->Record();
    }
    return SharedLinkClaim::Opened;
}

}  // namespace cv
