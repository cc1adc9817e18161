#pragma once
// The shared links "Data/shared_links.cfg": each link hands one entry to
// someone without an account, a limited number of times until a deadline.
// The link's identifier is its only credential, so it is drawn from the
// cryptographic generator and never written to a log (SharedLinkLogId names
// a link there).
//
// Every read and change of a link goes through the container under its lock
// and hands out copies (SharedLinkRecord): a prune that runs meanwhile never
// leaves a reader with a link that is gone, and counting an opening tests
// and counts in one step, so a link with one opening left is shown once.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "common/passfile/settings_container.h"
#include "platform/datetime.h"
#include "platform/owned_collection.h"

namespace cv {

enum TSharedLinkType : std::uint8_t {
    sltEntry = 0,  // an entry of a database
    sltText = 1,
    sltFile = 2,
};

extern const TEnumInfo kSharedLinkTypeInfo;

// The values of one link.
struct SharedLinkRecord {
    std::string UUID;
    TSharedLinkType Type_ = sltEntry;
    std::string Author;  // the ID of the user who made it
    std::string DBID;
    std::string EntryID;
    TDateTime Created = 0;
    TDateTime Expires = 0;
    std::int32_t AccessMax = 1;
    std::int32_t AccessCount = 0;
    std::string Data;  // the maker's own text; the server does not use it
    bool IncludeTOTP = false;

    std::int64_t OpeningsLeft() const noexcept {
        return std::int64_t{AccessMax} - std::int64_t{AccessCount};
    }
    // Past its expiry at the time.
    bool Expired(TDateTime now) const noexcept { return now > Expires; }
    bool UsedUp() const noexcept { return OpeningsLeft() < 1; }
};

// The link's XML form (the creation request's): the attributes "UUID",
// "Type", "Author", "DBID", "EntryID", "Created", "Expires", "Data",
// "AccessMax", "AccessCount", "IncludeTOTP". An absent attribute gives UUID
// unchanged, the type 0, empty texts, dates 0, AccessMax 1, AccessCount 0
// and IncludeTOTP false; a date that is no number with "," as decimal
// separator gives 0. Numbers that do not convert raise EConvertError.
void LoadSharedLinkFromXML(const pugi::xml_node& element, SharedLinkRecord& link);
// Writes UUID always, Type when above 0, the texts when not empty, the dates
// when above 1, the counts when above 0 and IncludeTOTP when true.
void SaveSharedLinkToXML(const SharedLinkRecord& link, pugi::xml_node& element);

// A new identifier: 160 bits of the cryptographic generator as 40 lower-case
// hexadecimal digits.
std::string NewSharedLinkId();
// What logs show of a link: "link " and the first 16 hexadecimal digits of
// the SHA-256 of its identifier, so that lines of one link can be matched
// without the identifier ever being written.
std::string SharedLinkLogId(std::string_view uuid);
// 40 hexadecimal digits in either case.
bool IsSharedLinkIdShaped(std::string_view text) noexcept;

class TSharedLinkContainer;

// One link as the file keeps it.
class TSharedLink : public TCollectionItem<TSharedLinkContainer>,
                    public TPersistent,
                    public SharedLinkRecord {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    const SharedLinkRecord& Record() const noexcept { return *this; }
};

// The links in the order they were made.
class TSharedLinks : public CollectionFacade<TSharedLinkContainer, TSharedLink> {
  public:
    explicit TSharedLinks(TSharedLinkContainer* owner) : CollectionFacade(owner) {}

    // The link with that identifier (letters in any case), searched from the
    // newest; the caller holds the container's lock.
    TSharedLink* Find(std::string_view uuid) noexcept;
};

// What ClaimOpening found.
enum class SharedLinkClaim : std::uint8_t { Opened, NotFound, UsedUp, Expired };

class TSharedLinkContainer : public TCustomSettingsContainer {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    static constexpr std::chrono::milliseconds kLockTimeout{10000};

    TSharedLinkContainer() = default;

    // The links; the caller holds the lock.
    TSharedLinks& SharedLinks() noexcept { return links_; }
    const TSharedLinks& SharedLinks() const noexcept { return links_; }

    // The container's monitor; Lock raises ELockTimeout after kLockTimeout
    // without entering.
    void Lock();
    void Unlock() { lock_.unlock(); }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    // Drops links whose expiry has passed and links used up; the caller
    // holds the lock (or owns the container alone). Without a time: now.
    void PruneExpired(TDateTime now) noexcept;
    void PruneExpired() noexcept { PruneExpired(Now()); }

    // Under the lock: appends the link with a new identifier, marks the
    // container changed and returns the identifier.
    std::string AddLink(SharedLinkRecord link);
    // Under the lock: takes the link with that identifier out, if there is
    // one.
    void RemoveLink(std::string_view uuid);
    // Under the lock: a copy of the link with that identifier.
    std::optional<SharedLinkRecord> Get(std::string_view uuid);
    // Under the lock, in one step: unless the link is missing, used up or
    // expired at the time, counts one opening and marks the container
    // changed. The link's values after the count go to opened.
    SharedLinkClaim ClaimOpening(std::string_view uuid, TDateTime now,
                                 SharedLinkRecord* opened = nullptr);

  private:
    std::timed_mutex lock_;
    TSharedLinks links_{this};
};

}  // namespace cv
