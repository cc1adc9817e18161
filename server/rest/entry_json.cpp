/*
 * Translates password database entries into JSON objects for the web client and back, with numbers
 * as decimal text, flags as "1" or "0" and dates in ISO form. On the way out EntryToJson checks
 * the second password and hands over to WriteItem, which calls itself for history versions. On the
 * way in JsonToEntry makes the same check first and then takes the keys it finds through TextOf.
 * An absent key leaves its field alone, while an array replaces the stored list whole. History is
 * written but not read back.
 */
#include "server/rest/entry_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/passfile/entries.h"
#include "common/passfile/entry.h"
#include "common/passfile/utils.h"
#include "platform/exceptions.h"
#include "platform/text.h"
#include "server/rest/rest_errors.h"

namespace cv {

namespace {

constexpr std::string_view kInvalidSecondPassword = "Invalid second password";
constexpr std::uint32_t kJsonRightRead = 0x1;
constexpr std::uint32_t kJsonRightModify = 0x2;
constexpr std::uint32_t kJsonRightInsert = 0x4;
constexpr std::uint32_t kJsonRightDelete = 0x8;

// These fields are stored as a day number but travel as an ISO date. WriteItem and JsonToEntry
// both ask here, so a name added to the list changes both directions together.
bool IsDayField(std::string_view name) {
    return SameText(name, "IDS_LicensePurchaseDate") || SameText(name, "IDS_IdentityBirthDate");
}

std::string Flag(bool value) {
    return value ? "1" : "0";
}

// The ISO form of a day number, as a date at midnight: a day has no zone.
std::string DayText(std::string_view stored) {
    std::int64_t day = 0;
    const auto* end = stored.data() + stored.size();
    const auto [ptr, ec] = std::from_chars(stored.data(), end, day);
    // Text that is not wholly a number, or a day outside these bounds, goes out unchanged, so an
    // odd stored value still reaches the client.
    if (ec != std::errc() || ptr != end || day < -693593 || day > 2958465) {
        return std::string(stored);
    }
    const DateParts date = DecodeDate(static_cast<TDateTime>(day));
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT00:00:00.000Z", date.year, date.month,
                  date.day);
    return text;
}

// Four decimal places fixed point as a plain decimal text with ".".
std::string AmountText(std::int64_t amount) {
    const bool negative = amount < 0;
    // Negating as unsigned also works for the smallest int64, whose positive counterpart does not
    // fit the signed type.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
    std::string text = std::to_string(magnitude / 10000);
    // Adding 10000 keeps the leading zeros: the amount 10050 leaves the remainder 50, which
    // becomes 10050, then "0050" without its first digit and "005" after trimming, so the text is
    // "1.005".
    std::string fraction = std::to_string(10000 + magnitude % 10000).substr(1);
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    if (!fraction.empty()) {
        text += "." + fraction;
    }
    return negative ? "-" + text : text;
}

// The reverse of AmountText: "12.5" gives units 12 and parts 5000, so 125000. Text it cannot read
// counts as 0 and raises nothing, unlike a bad date.
std::int64_t ParseAmount(std::string_view text) {
    text = TrimText(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
    // Fourteen whole digits and four decimals stay below 10^18, inside int64, so the loops below
    // need no overflow check. A fifth decimal makes the amount 0; it is not rounded away.
    if ((whole.empty() && fraction.empty()) || fraction.size() > 4 || whole.size() > 14) {
        return 0;
    }
    std::int64_t units = 0;
    for (const char c : whole) {
        if (c < '0' || c > '9') {
            return 0;
        }
        units = units * 10 + (c - '0');
    }
    std::int64_t parts = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9') {
            return 0;
        }
        parts = parts * 10 + (c - '0');
    }
    const std::int64_t amount = units * 10000 + parts;
    return negative ? -amount : amount;
}

// A key's text: a JSON string as it is, a number in decimal; anything else
// counts as absent.
std::optional<std::string> TextOf(const RestJson& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    if (found->is_string()) {
        return found->get<std::string>();
    }
    if (found->is_number_integer()) {
        return std::to_string(found->get<std::int64_t>());
    }
    // Booleans take the form Flag writes, so a client may send true where the server sends "1".
    if (found->is_boolean()) {
        return found->get<bool>() ? "1" : "0";
    }
    // Null, fractions, arrays and objects end here. For JsonToEntry a null therefore means no
    // change, whereas an empty string is a value and clears a text field.
    return std::nullopt;
}

// The whole trimmed text must be a number: "12x" gives the fallback, not 12, and so does a number
// too large for int64. from_chars takes no leading plus sign, so "+5" falls back too.
std::int64_t NumberOr(const std::string& text, std::int64_t fallback) {
    std::int64_t value = 0;
    const std::string_view trimmed = TrimText(text);
    const auto* end = trimmed.data() + trimmed.size();
    const auto [ptr, ec] = std::from_chars(trimmed.data(), end, value);
    return ec == std::errc() && ptr == end && !trimmed.empty() ? value : fallback;
}

std::int32_t Int32Or(const std::string& text, std::int32_t fallback) {
    const std::int64_t value = NumberOr(text, fallback);
    return value < INT32_MIN || value > INT32_MAX ? fallback : static_cast<std::int32_t>(value);
}

// Turns an unreadable date into ECVBadRequest. Callers test for empty text first, because empty
// has a meaning of its own there.
TDateTime RequireDate(std::string_view text) {
    const auto date = ParseRestDate(text);
    if (!date) {
        throw ECVBadRequest("Invalid date: " + std::string(text));
    }
    return *date;
}

void WriteItem(RestJson& object, TInfo2Item& entry, bool readable,
               const LinkReadable& linkReadable);

}  // namespace

// An indent of -1 writes everything on one line. The replace handler matters because the library's
// default throws on invalid UTF-8, and one bad text would then cost the whole answer.
std::string JsonText(const RestJson& value) {
    return value.dump(-1, ' ', false, RestJson::error_handler_t::replace);
}

std::string_view SecondPasswordFlag(std::string_view verifier) noexcept {
    return verifier.empty() ? "" : "1";
}

// A time that cannot be converted gives empty text instead of an exception, so one bad date does
// not stop the entry from being written.
std::string RestDateText(TDateTime local) {
    try {
        const TDateTime utc = LocalToUTC(local);
        const DateParts date = DecodeDate(utc);
        const TimeParts time = DecodeTime(utc);
        char text[48];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", date.year,
                      date.month, date.day, time.hour, time.minute, time.second, time.millisecond);
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

// Walks the text once with `at` as the position: ten characters of date, then an optional time,
// seconds, fraction and zone; anything left over makes the result none. A bare date is midnight
// UTC, which is then turned into local time like any other.
std::optional<TDateTime> ParseRestDate(std::string_view text) {
    text = TrimText(text);
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    const auto digits = [&](std::size_t at, std::size_t count, int& out) {
        if (at + count > text.size()) {
            return false;
        }
        out = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    // The length test must stand before the first index: digits(0, 4) vouches for four characters
    // only, while text[4] and text[7] need more.
    if (!digits(0, 4, year) || text.size() < 10 || text[4] != '-' || !digits(5, 2, month) ||
        text[7] != '-' || !digits(8, 2, day)) {
        return std::nullopt;
    }
    std::size_t at = 10;
    int offsetMinutes = 0;
    if (at < text.size()) {
        if (text[at] != 'T' && text[at] != 't' && text[at] != ' ') {
            return std::nullopt;
        }
        if (!digits(at + 1, 2, hour) || text.size() < at + 6 || text[at + 3] != ':' ||
            !digits(at + 4, 2, minute)) {
            return std::nullopt;
        }
        at += 6;
        if (at < text.size() && text[at] == ':') {
            if (!digits(at + 1, 2, second)) {
                return std::nullopt;
            }
            at += 3;
            if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
                ++at;
                // The scale goes 100, 10, 1 and then 0, so digits past the third are read but add
                // nothing: ".5" gives 500 and ".1239" gives 123.
                int scale = 100;
                std::size_t count = 0;
                while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                    millisecond += (text[at] - '0') * scale;
                    scale /= 10;
                    ++at;
                    ++count;
                }
                if (count == 0) {
                    return std::nullopt;
                }
            }
        }
        if (at < text.size()) {
            if (text[at] == 'Z' || text[at] == 'z') {
                ++at;
            } else if (text[at] == '+' || text[at] == '-') {
                int zoneHour = 0;
                int zoneMinute = 0;
                const int sign = text[at] == '-' ? -1 : 1;
                // The colon in the zone is optional but the minutes are not: "+02:00" and "+0200"
                // both give 120 minutes, so 10:00 becomes 08:00 UTC, while "+02" is refused.
                if (!digits(at + 1, 2, zoneHour)) {
                    return std::nullopt;
                }
                at += 3;
                if (at < text.size() && text[at] == ':') {
                    ++at;
                }
                if (!digits(at, 2, zoneMinute)) {
                    return std::nullopt;
                }
                at += 2;
                offsetMinutes = sign * (zoneHour * 60 + zoneMinute);
            }
        }
        if (at != text.size()) {
            return std::nullopt;
        }
    }
    // So far the digits were checked for form only. Values that make the encoding or the
    // conversion throw read as no date, so callers have one kind of failure to handle.
    try {
        const TDateTime utc = EncodeDateTime(year, month, day, hour, minute, second, millisecond) -
                              offsetMinutes / 1440.0;
        return UTCToLocal(utc);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A group is settled first, so its info class is not consulted. Classes without a case of their
// own share ico0.svg.
std::string GetEntryIconName(const TInfo2Item& entry) {
    int number = 0;
    if (entry.IsGroup) {
        number = 3;
    } else {
        switch (entry.InfoClass()) {
            case icCreditCard:
                number = 126;
                break;
            case icLicense:
                number = 128;
                break;
            case icIdentity:
                number = 129;
                break;
            case icInformation:
                number = 131;
                break;
            case icECCard:
                number = 127;
                break;
            case icEncryptedFile:
            case icDocument:
                number = 132;
                break;
            case icRDP:
                number = 123;
                break;
            case icPuTTy:
                number = 125;
                break;
            case icTeamViewer:
                number = 124;
                break;
            case icCertificate:
                number = 130;
                break;
            default:
                number = 0;
                break;
        }
    }
    return "ico" + std::to_string(number) + ".svg";
}

// Starts from no rights and sets each letter at its fixed place. A seal takes away only the R:
// rights 0x3 give "RM--", but "XM--" when sealed.
std::string GetEntryRightsText(std::uint32_t rights, bool sealed) {
    std::string text = "X---";
    if ((rights & kJsonRightRead) != 0 && !sealed) {
        text[0] = 'R';
    }
    if ((rights & kJsonRightModify) != 0) {
        text[1] = 'M';
    }
    if ((rights & kJsonRightInsert) != 0) {
        text[2] = 'I';
    }
    if ((rights & kJsonRightDelete) != 0) {
        text[3] = 'D';
    }
    return text;
}

RestJson EntryToShortJson(const TInfo2Item& entry, std::string_view rightsText) {
    RestJson object;
    object["name"] = entry.ID;
    object["fingerprint"] = entry.FingerPrint;
    object["rights"] = rightsText;
    object["itemclass"] = entry.IsGroup ? "-1" : std::to_string(entry.InfoClass());
    object["login"] = entry.GetLogin();
    object["url"] = entry.GetURL();
    object["importance"] = std::to_string(entry.Importance);
    object["date"] = RestDateText(entry.CDate());
    object["icon"] = GetEntryIconName(entry);
    object["hash"] = SecondPasswordFlag(entry.Hash);
    return object;
}

namespace {

// Fills one object for an entry or one of its history versions. The caller decides `readable`,
// whether the second password was met; nothing here checks it.
void WriteItem(RestJson& object, TInfo2Item& entry, bool readable,
               const LinkReadable& linkReadable) {
    // linkReadable is asked for links only; without a callback a link counts as readable. A
    // refusal blanks the login and the password.
    const bool linked = !entry.IsLink || !linkReadable || linkReadable(entry);
    object["name"] = entry.ID;
    object["fingerprint"] = entry.FingerPrint;
    object["itemclass"] = entry.IsGroup ? "-1" : std::to_string(entry.InfoClass());
    object["login"] = linked ? entry.GetLogin() : std::string();
    object["pass"] = readable && linked ? entry.GetPass() : std::string();
    object["url"] = entry.GetURL();
    object["importance"] = std::to_string(entry.Importance);
    object["date"] = RestDateText(entry.CDate());
    object["comment"] = entry.GetComment();
    // Values up to 1 and from kNoExpiry upwards go out as empty text, which JsonToEntry stores as
    // kNoExpiry.
    object["expirydate"] =
        entry.EDate > 1 && entry.EDate < kNoExpiry ? RestDateText(entry.EDate) : std::string();
    object["tags"] = entry.Tags;
    object["author"] = entry.Author;
    object["category"] = entry.Category;
    object["icon"] = GetEntryIconName(entry);
    object["hash"] = SecondPasswordFlag(entry.Hash);
    // Always empty, as this key only carries a new second password inwards. Sent back untouched
    // next to a "hash" of "1", it leaves the second password as it is.
    object["secondpass"] = "";
    object["template"] = entry.Template;
    object["acm"] = std::to_string(static_cast<int>(entry.ACM));
    object["paramstr"] = entry.ParamStr;
    object["loginid"] = entry.LoginId;
    object["passid"] = entry.PassId;
    object["donotaddon"] = Flag(entry.DoNotAddon);
    object["markassafe"] = Flag(entry.MarkAsSafe);
    object["safemode"] = Flag(entry.SafeMode);
    object["istemplate"] = Flag(entry.IsTemplate);
    object["infotemplate"] = entry.InfoTemplate;
    object["usetabs"] = std::to_string(entry.UseTabs);
    object["islink"] = Flag(entry.IsLink);
    object["linkeditem"] = entry.LinkedItem;
    object["warnmsg"] = entry.WarnMsg;
    object["warnlvl"] = std::to_string(entry.WarnLvl);
    object["warnverify"] = entry.WarnVerify;
    object["serverrqrd"] = Flag(entry.ServerRqrd);
    // The key is left out when the list is empty. On the way back a missing array means no change,
    // so a client clears the list by sending an empty one.
    if (!entry.URLs().empty()) {
        RestJson urls = RestJson::array();
        for (const std::string& url : entry.URLs()) {
            urls.push_back(url);
        }
        object["urls"] = std::move(urls);
    }
    const TCrwFields& fields = entry.Fields();
    if (fields.Count() > 0) {
        RestJson list = RestJson::array();
        for (const TCrwField& field : fields) {
            const std::string value =
                (!readable && !entry.Hash.empty()) ? std::string() : field.GetValue();
            list.push_back(
                {{"name", field.name}, {"value", IsDayField(field.name) ? DayText(value) : value}});
        }
        object["fields"] = std::move(list);
    }
    if (std::as_const(entry).TANs().Count() > 0) {
        RestJson list = RestJson::array();
        for (const TTANItem& tan : std::as_const(entry).TANs()) {
            RestJson item;
            item["number"] = tan.sNumber;
            item["value"] = tan.GetValue();
            // Left out for an unused number. JsonToEntry stores 0 for an empty "used", which
            // counts as unused here.
            if (tan.Used > 1) {
                item["used"] = RestDateText(tan.Used);
            }
            item["amount"] = AmountText(tan.Amount);
            item["ccode"] = tan.CCode;
            item["comment"] = tan.Comment;
            list.push_back(std::move(item));
        }
        object["tans"] = std::move(list);
    }
    if (std::as_const(entry).HistoryItems().Count() > 0) {
        RestJson list = RestJson::array();
        for (TInfo2Item& version : entry.HistoryItems()) {
            RestJson item;
            // Each version is judged by its own verifier, since its second password may differ
            // from the entry's current one. A version without a verifier is readable at once.
            WriteItem(item, version, version.Hash.empty() || version.CanReadPass(), linkReadable);
            list.push_back(std::move(item));
        }
        object["history"] = std::move(list);
    }
}

}  // namespace

RestJson EntryToJson(TInfo2Item& entry, std::string_view secondPassword,
                     const LinkReadable& linkReadable) {
    // Checked before any key is written, which is why WriteItem can be told true. For an entry
    // without a second password the argument is ignored.
    if (!entry.Hash.empty() && !entry.CheckSecondKey(secondPassword)) {
        throw ECVForbidden(std::string(kInvalidSecondPassword));
    }
    RestJson object;
    WriteItem(object, entry, true, linkReadable);
    return object;
}

void JsonToEntry(RestJson& object, TInfo2Item& entry, std::string_view secondPassword,
                 TDateTime now) {
    if (!entry.Hash.empty() && !entry.CheckSecondKey(secondPassword)) {
        throw ECVForbidden(std::string(kInvalidSecondPassword));
    }
    // The keys written back below need an object, so any other JSON value becomes an empty one.
    // The entry then gets only its new date, and a fingerprint if it had none.
    if (!object.is_object()) {
        object = RestJson::object();
    }
    if (entry.FingerPrint.empty()) {
        entry.FingerPrint = GenerateGUID();
    }
    if (const auto kind = TextOf(object, "itemclass")) {
        // The fallback -2 is neither the group mark nor a class, so text that is no number ends in
        // the refusal too. The kind is settled before the icon below is derived from it.
        const std::int64_t number = NumberOr(*kind, -2);
        if (number == -1) {
            entry.IsGroup = true;
        } else if (number >= icPassword && number <= icPasskey) {
            entry.SetInfoClass(static_cast<TInfoClass>(number));
        } else {
            throw ECVBadRequest("Invalid itemclass: " + *kind);
        }
    }
    if (const auto flag = TextOf(object, "hash")) {
        // The flag says whether the entry should have a second password;
        // "secondpass" gives a new one.
        const std::string next = TextOf(object, "secondpass").value_or("");
        // Three cases: a non-empty "secondpass" sets a new second password, an empty "hash" on a
        // protected entry passes on an empty key, and "1" without a new password changes nothing.
        // Without a "hash" key "secondpass" is not looked at.
        if (!next.empty() || (flag->empty() && !entry.Hash.empty())) {
            if (!entry.ModifySecondKey(next)) {
                throw ECVForbidden(std::string(kInvalidSecondPassword));
            }
        }
    }
    if (const auto name = TextOf(object, "name")) {
        entry.ID = *name;
    }
    // Fingerprint, date and icon go back into the caller's object so that the client learns what
    // the server decided. Its own values for them are overwritten unread.
    object["fingerprint"] = entry.FingerPrint;
    entry.SetCDate(now);
    object["date"] = RestDateText(entry.CDate());
    object["icon"] = GetEntryIconName(entry);
    if (const auto v = TextOf(object, "url")) {
        entry.SetURL(*v);
    }
    if (const auto v = TextOf(object, "login")) {
        entry.SetLogin(*v);
    }
    if (const auto v = TextOf(object, "pass")) {
        entry.SetPass(*v);
    }
    if (const auto v = TextOf(object, "comment")) {
        entry.SetComment(*v);
    }
    if (const auto v = TextOf(object, "importance")) {
        entry.Importance = Int32Or(*v, 1);
    }
    if (const auto v = TextOf(object, "tags")) {
        entry.Tags = *v;
    }
    if (const auto v = TextOf(object, "author")) {
        entry.Author = *v;
    }
    if (const auto v = TextOf(object, "category")) {
        entry.Category = *v;
    }
    if (const auto v = TextOf(object, "template")) {
        entry.Template = *v;
    }
    if (const auto v = TextOf(object, "acm")) {
        const std::int32_t method = Int32Or(*v, 0);
        entry.ACM = method >= acDefault && method <= acWM1
                        ? static_cast<TAutoCompleteMethod>(method)
                        : acDefault;
    }
    if (const auto v = TextOf(object, "paramstr")) {
        entry.ParamStr = *v;
    }
    if (const auto v = TextOf(object, "donotaddon")) {
        entry.DoNotAddon = Int32Or(*v, 0) != 0;
    }
    if (const auto v = TextOf(object, "markassafe")) {
        entry.MarkAsSafe = Int32Or(*v, 0) != 0;
    }
    if (const auto v = TextOf(object, "safemode")) {
        entry.SafeMode = Int32Or(*v, 0) != 0;
    }
    if (const auto v = TextOf(object, "loginid")) {
        entry.LoginId = *v;
    }
    if (const auto v = TextOf(object, "passid")) {
        entry.PassId = *v;
    }
    if (const auto v = TextOf(object, "expirydate")) {
        // Empty text is a value here and removes the expiry, whereas a missing key leaves the date
        // as it was.
        entry.EDate = TrimText(*v).empty() ? kNoExpiry : RequireDate(*v);
    }
    if (const auto v = TextOf(object, "warnmsg")) {
        entry.WarnMsg = *v;
    }
    if (const auto v = TextOf(object, "warnlvl")) {
        const std::int32_t level = Int32Or(*v, 0);
        // The field is one byte. A level outside it becomes 0 instead of wrapping, which would
        // turn 300 into 44.
        entry.WarnLvl = level >= 0 && level <= 255 ? static_cast<std::uint8_t>(level) : 0;
    }
    if (const auto v = TextOf(object, "warnverify")) {
        entry.WarnVerify = *v;
    }
    if (const auto v = TextOf(object, "serverrqrd")) {
        entry.ServerRqrd = Int32Or(*v, 0) != 0;
    }
    if (const auto v = TextOf(object, "istemplate")) {
        entry.IsTemplate = Int32Or(*v, 0) != 0;
    }
    if (const auto v = TextOf(object, "infotemplate")) {
        entry.InfoTemplate = *v;
    }
    if (const auto v = TextOf(object, "usetabs")) {
        entry.UseTabs = static_cast<std::uint32_t>(Int32Or(*v, 0));
    }
    if (const auto v = TextOf(object, "islink")) {
        entry.IsLink = Int32Or(*v, 0) != 0;
    }
    if (const auto v = TextOf(object, "linkeditem")) {
        entry.LinkedItem = *v;
    }
    if (const auto urls = object.find("urls"); urls != object.end() && urls->is_array()) {
        std::vector<std::string> list;
        for (const auto& url : *urls) {
            if (url.is_string()) {
                list.push_back(url.get<std::string>());
            }
        }
        entry.SetURLs(list);
    }
    if (const auto fields = object.find("fields"); fields != object.end() && fields->is_array()) {
        // The array is the full new list, so a field missing from it is gone afterwards.
        entry.Fields().Clear();
        for (const auto& item : *fields) {
            if (!item.is_object()) {
                continue;
            }
            TCrwField& field = entry.Fields().Add();
            // The name must be set before the value, since it decides whether the value is read as
            // a date.
            field.name = TextOf(item, "name").value_or("");
            if (const auto value = TextOf(item, "value")) {
                if (IsDayField(field.name) && !TrimText(*value).empty()) {
                    // RequireDate returns local time, so it is turned back to UTC before the day
                    // is cut off. The tiny addend absorbs rounding in the two conversions, which
                    // could otherwise leave midnight just under the whole number and give the day
                    // before.
                    const TDateTime date = RequireDate(*value);
                    // The day the client named, whatever its zone.
                    field.SetValue(std::to_string(
                        static_cast<std::int64_t>(std::floor(LocalToUTC(date) + 1e-9))));
                } else {
                    field.SetValue(*value);
                }
            }
        }
    }
    if (const auto tans = object.find("tans"); tans != object.end() && tans->is_array()) {
        entry.TANs().Clear();
        for (const auto& item : *tans) {
            if (!item.is_object()) {
                continue;
            }
            // Nothing carries over from the cleared list: a key the client leaves out keeps the
            // new item's default.
            TTANItem& tan = entry.TANs().Add();
            if (const auto v = TextOf(item, "number")) {
                tan.sNumber = *v;
            }
            if (const auto v = TextOf(item, "value")) {
                tan.SetValue(*v);
            }
            if (const auto v = TextOf(item, "used")) {
                tan.Used = TrimText(*v).empty() ? 0 : RequireDate(*v);
            }
            if (const auto v = TextOf(item, "amount")) {
                tan.Amount = ParseAmount(*v);
            }
            if (const auto v = TextOf(item, "ccode")) {
                tan.CCode = *v;
            }
            if (const auto v = TextOf(item, "comment")) {
                tan.Comment = *v;
            }
        }
    }
}

}  // namespace cv
