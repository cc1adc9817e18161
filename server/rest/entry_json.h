#pragma once
// Entries of a password database as the web-client API exchanges them: flat
// JSON objects of texts, the short form of the lists, and the reverse that
// fills an entry from a client's object.
//
// Dates go out as ISO 8601 in UTC ("2024-05-01T10:00:00.000Z") and come back
// in any ISO 8601 form with a zone; the stored value is local time. A second
// password's verifier never leaves the server: "hash" says only whether the
// entry has one ("1" or "").

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/datetime.h"

namespace cv {

class TInfo2Item;

using RestJson = nlohmann::ordered_json;

// The text of an answer; text that is no UTF-8 is replaced, not refused.
std::string JsonText(const RestJson& value);

// The "hash" value of an item whose verifier is that.
std::string_view SecondPasswordFlag(std::string_view verifier) noexcept;

// The ISO form of a stored local time.
std::string RestDateText(TDateTime local);
// A local time from an ISO 8601 date or date-time ("Z" or "+hh:mm" zone; none
// is taken as UTC); none when the text is no such date.
std::optional<TDateTime> ParseRestDate(std::string_view text);

// "ico<n>.svg" by the entry's kind (a folder: ico3.svg).
std::string GetEntryIconName(const TInfo2Item& entry);
// "X---" with R, M, I, D set by the user's effective rights on the entry; R
// also needs the entry to be free of a seal that holds the user.
std::string GetEntryRightsText(std::uint32_t rights, bool sealed);

// The list form: name, fingerprint, rights, itemclass, login, url,
// importance, date, icon, hash.
RestJson EntryToShortJson(const TInfo2Item& entry, std::string_view rightsText);

// Whether the values a link (or a history version that is one) shows from
// its master may be written; every link is followed without one.
using LinkReadable = std::function<bool(const TInfo2Item&)>;

// The full object. An entry with a second password needs it (and its key is
// then cached for the calling thread's cache); ECVForbidden "Invalid second
// password" otherwise. History versions whose second password differs show
// an empty password; a link linkReadable refuses shows no user name,
// password or fields of its master.
RestJson EntryToJson(TInfo2Item& entry, std::string_view secondPassword,
                     const LinkReadable& linkReadable = {});

// Fills the entry from the client's object in a fixed order, and writes the
// entry's "fingerprint", the new "date" and its "icon" back into the object.
// Raises before changing anything when the entry's second password is not
// given (ECVForbidden), and ECVBadRequest for a kind or date it cannot read.
// The fingerprint is never taken from the object: an entry keeps its own, a
// new one gets one made here.
void JsonToEntry(RestJson& object, TInfo2Item& entry, std::string_view secondPassword,
                 TDateTime now);

}  // namespace cv
