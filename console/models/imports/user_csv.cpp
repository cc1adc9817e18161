/*
 * Turns user accounts into a semicolon-separated text and reads such a text back into server
 * requests. Export writes a header and one line per account. Import first reads the whole file
 * into rows, merging lines that share a uuid and laying the cells over a copy of the matching
 * account, and only then sends one add or modify per row. Reading sends nothing, so a file that
 * fails to parse changes nothing on the server. Problems of a single account are kept as the row's
 * refusal, which the sending step honours, while problems of the file as a whole are thrown.
 */
#include "console/models/imports/user_csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <pugixml.hpp>

#include "common/model/object_index.h"
#include "common/model/request_documents.h"
#include "common/passfile/encodings.h"
#include "common/passfile/utils.h"
#include "console/client/console_session.h"
#include "console/models/common/batch_loop.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/csv_cells.h"
#include "platform/exceptions.h"
#include "platform/scoped_wipe.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace cv {

// The order here is the order of the columns in the file. The enum below and the values array in
// UserCsvText go by the same positions, so a column added or moved in one must be added or moved
// in all three.
const std::array<std::string_view, kUserCsvColumnCount> kUserCsvColumns = {
    "name",
    "uuid",
    "objectid",
    "disabled",
    "mustChangePass",
    "cannotChangePass",
    "description",
    "password",
    "email",
    "fullName",
    "telephoneMobile",
    "department",
    "memberOf",
    "authMode",
    "distinguishedName",
    "upn",
    "serverRoles",
    "twoFactorMode",
};

namespace {

// Positions in kUserCsvColumns. Unscoped, so that they serve directly as indexes and as case
// labels for a std::size_t column.
enum UserCsvColumn : std::size_t {
    csvName,
    csvUuid,
    csvObjectId,
    csvDisabled,
    csvMustChangePass,
    csvCannotChangePass,
    csvDescription,
    csvPassword,
    csvEmail,
    csvFullName,
    csvTelephoneMobile,
    csvDepartment,
    csvMemberOf,
    csvAuthMode,
    csvDistinguishedName,
    csvUpn,
    csvServerRoles,
    csvTwoFactorMode,
};

constexpr std::size_t kProgressEveryRecords = 4096;
// A row may take long (a cell naming a thousand groups): Cancel is looked at
// by the clock too, not only by the count of rows.
constexpr std::chrono::milliseconds kProgressEvery{100};
// The bar shows the read position scaled to this range: half of the text read gives 500.
constexpr std::size_t kBarSteps = 1000;

// Read back by CsvBoolean through its number branch, where every value but zero counts as true.
std::string CsvBool(bool value) {
    return value ? "-1" : "0";
}

// Only a CR LF pair becomes a space, so "a\r\nb" gives "a b"; a lone CR or LF stays and is left to
// the quoting of the cell.
std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Takes decimal, or hexadecimal after "$" or "0x": "$1F" and "0x1F" both give 31. The whole text
// must be the number, so "12a", "12 " and a value beyond 64 bits give none, which callers treat as
// no change.
std::optional<std::int64_t> CsvInteger(std::string_view text) {
    int base = 10;
    if (text.starts_with('$')) {
        text.remove_prefix(1);
        base = 16;
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    // Empty covers a bare "$" or "0x", where nothing is left once the prefix is taken off; ptr
    // short of the end means trailing characters.
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// None means the text is neither a word nor a number known here, which is different from false:
// the caller then leaves the flag as it was.
std::optional<bool> CsvBoolean(std::string_view text) {
    if (SameText(text, "True")) {
        return true;
    }
    if (SameText(text, "False")) {
        return false;
    }
    if (const auto number = CsvInteger(text)) {
        return *number != 0;
    }
    return std::nullopt;
}

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
SecureString Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    SecureString out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        // Two bytes make one unit: 41 00 read little-endian is 0x0041, read big-endian 0x4100. The
        // caller must make sure that i + 1 is within the bytes.
        return static_cast<char32_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    // A single byte left over at the end is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        // The low half is looked at only when both of its bytes are there; a high half at the very
        // end falls to the branch for unpaired ones below.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits above a base of 0x10000: D83D DE00 gives 0x10000 +
                // (0x3D << 10) + 0x200 = 0x1F600. The extra step of i passes over the low half
                // just used.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                // Only the high half is replaced. i is not moved on, so the unit after it is still
                // decoded in its own turn.
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUTF8(out, cp);
    }
    return out;
}

// Sets one column of the file on the account.
void ApplyColumn(std::size_t column, std::string_view value, std::size_t lineNo, UserCsvRow& row,
                 const AdObjectIndex& groups) {
    TCRVUserObject& user = *row.user;
    // A cell that does not read as a boolean leaves the account's flag untouched.
    const auto setBool = [&](auto setter) {
        if (const auto flag = CsvBoolean(value)) {
            (user.*setter)(*flag);
        }
    };
    // Worked out for every column, but used only by the three numeric ones, which skip a cell that
    // is not a number.
    const auto number = CsvInteger(value);
    switch (column) {
        case csvObjectId:
            user.SetAzureId(CsvUnguard(value));
            break;
        case csvDisabled:
            setBool(&TCRVUserObject::SetDisabled);
            break;
        case csvMustChangePass:
            setBool(&TCRVUserObject::SetMustChangePass);
            break;
        case csvCannotChangePass:
            setBool(&TCRVUserObject::SetCannotChangePass);
            break;
        case csvDescription:
            user.SetDescription(CsvUnguard(value));
            break;
        case csvPassword:
            // Taken exactly as written, without CsvUnguard, since a password may begin with any
            // character. It is held in the row and not on the account; UserImportDocument puts it
            // on the copy it sends.
            row.password.assign(value.begin(), value.end());
            break;
        case csvEmail:
            user.SetEmail(CsvUnguard(value));
            break;
        case csvFullName:
            user.SetFullName(CsvUnguard(value));
            break;
        case csvTelephoneMobile:
            user.SetTelephoneMobile(CsvUnguard(value));
            break;
        case csvDepartment:
            user.SetDepartment(CsvUnguard(value));
            break;
        case csvMemberOf: {
            // The two failures differ in reach: no result means too many names and ends the whole
            // reading, while a name that matches no group refuses this account alone.
            const std::optional<TCRVGroupObjects::MemberOfLookUp> found =
                TCRVGroupObjects::MemberOfNamesToUuids(CsvUnguard(value), kMaxUserCsvGroupNames,
                                                       groups);
            if (!found) {
                throw Exception(ConsoleTextWith("CsvTooManyGroups", std::to_string(lineNo)));
            }
            if (!found->unresolved.empty()) {
                // The first refusal is kept when several lines for one account each have one.
                if (row.refusal.empty()) {
                    row.refusal = ConsoleTextWith("CsvUnknownGroup", found->unresolved);
                }
                // Leaves before any membership is touched, so a cell with one unknown name adds
                // none of its known ones either.
                break;
            }
            // The cell adds memberships: a group it does not name stays, and
            // only a group that is gone goes.
            std::erase_if(user.MemberOfGroups(),
                          [&](const std::string& id) { return groups.FindByID(id) == nullptr; });
            for (const std::string& id : found->ids) {
                user.AddMemberOf(id);
            }
            break;
        }
        case csvAuthMode:
            if (number) {
                user.SetAuthMode(static_cast<std::uint32_t>(*number));
            }
            break;
        case csvDistinguishedName:
            user.SetDN(CsvUnguard(value));
            break;
        case csvUpn:
            user.SetUpn(CsvUnguard(value));
            break;
        case csvServerRoles:
            if (number) {
                user.SetServerRoles(static_cast<std::uint32_t>(*number));
            }
            break;
        case csvTwoFactorMode:
            if (number) {
                user.SetTwoFactorMode(static_cast<std::int32_t>(*number));
            }
            break;
        // The name and uuid columns never arrive here: the header look-up starts at csvObjectId,
        // and ReadUsersCsv takes those two by place.
        default:
            break;
    }
}

// A copy of what the console holds of an account (its list view, secrets
// left out), so that the file's columns go on top of it.
std::shared_ptr<TCRVUserObject> CopyOfAccount(const TCRVUserObject& account) {
    // Going through XML yields an object of its own, so setting columns on it does not alter the
    // account in the console's collection.
    pugi::xml_document document;
    pugi::xml_node node = document.append_child("User");
    account.SaveViewToXML(node);
    auto copy = std::make_shared<TCRVUserObject>();
    copy->LoadFromXML(node);
    return copy;
}

// Shared by the text and by the count ExportUsersCsv returns, so that the number reported matches
// the lines written.
bool Exported(const TCRVUserObject* user) {
    return user != nullptr && !user->IsSuperAdmin();
}

}  // namespace

// The password cell is written empty. As an empty cell changes nothing on reading, a file imported
// again leaves passwords alone.
std::string UserCsvText(std::span<const TCRVUserObject* const> users,
                        const TCRVGroupObjects& groups) {
    std::string text;
    for (std::size_t i = 0; i < kUserCsvColumnCount; ++i) {
        text += kUserCsvColumns[i];
        text += i + 1 < kUserCsvColumnCount ? ";" : "\r\n";
    }
    for (const TCRVUserObject* user : users) {
        if (!Exported(user)) {
            continue;
        }
        // Texts people type are kept from running as spreadsheet formulas.
        const std::array<std::string, kUserCsvColumnCount> values = {
            CsvGuard(user->Name()),
            user->ID(),
            CsvGuard(user->AzureId()),
            CsvBool(user->Disabled()),
            CsvBool(user->MustChangePass()),
            CsvBool(user->CannotChangePass()),
            CsvGuard(OneLine(user->Description())),
            std::string(),
            CsvGuard(user->Email()),
            CsvGuard(user->FullName()),
            CsvGuard(user->TelephoneMobile()),
            CsvGuard(user->Department()),
            CsvGuard(groups.GetMemberOfNames(*user)),
            std::to_string(user->AuthMode()),
            CsvGuard(user->DN()),
            CsvGuard(user->Upn()),
            std::to_string(user->ServerRoles()),
            std::to_string(user->TwoFactorMode()),
        };
        for (std::size_t i = 0; i < kUserCsvColumnCount; ++i) {
            // Quoting comes after guarding, so that a separator inside a value does not split the
            // cell.
            text += CsvQuote(values[i], ";");
            text += i + 1 < kUserCsvColumnCount ? ";" : "\r\n";
        }
    }
    return text;
}

std::size_t ExportUsersCsv(std::span<const TCRVUserObject* const> users,
                           const TCRVGroupObjects& groups, const std::filesystem::path& path) {
    // Built in full before the file is opened: if this throws, an existing file at the path has
    // not been truncated yet.
    const std::string text = UserCsvText(users, groups);
    // Binary, so that the CR LF line ends are written as they are on every platform.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the test, because buffered data may fail to reach the disk only at this point;
    // the stream then reports it.
    out.close();
    if (!out) {
        throw Exception(ConsoleTextWith("csvCannotWrite", path.string()));
    }
    return static_cast<std::size_t>(std::count_if(users.begin(), users.end(), Exported));
}

std::string UsersExportedNotice(std::size_t count, std::string_view file) {
    return ConsoleCountText("UsersExported", count, {file});
}

// The byte order mark alone decides: UTF-8 and UTF-16 marks are removed and UTF-16 is converted,
// while bytes without a mark pass unchanged. The result may hold passwords, and wiping it is the
// caller's task.
std::string DecodeCsvBytes(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return std::string(bytes.substr(3));
    }
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const SecureString text = Utf16ToUtf8(bytes.substr(2), bytes[0] == '\xFE');
        return std::string(text.begin(), text.end());
    }
    return std::string(bytes);
}

// Works in three steps: the header maps file columns to known ones, the lines are merged into one
// row per account, and a last pass judges each finished row. Rows keep the order in which their
// accounts first appear. Cancel leaves by EAbort, so no partial list is returned.
std::vector<UserCsvRow> ReadUsersCsv(std::string_view bytes, const TCRVUserObjects& existing,
                                     const TCRVGroupObjects& groups, WaitDialog* wait,
                                     std::vector<std::string>* unknownColumns) {
    if (bytes.size() > kMaxUserCsvBytes) {
        throw Exception(ConsoleText("CsvTooLarge"));
    }
    std::string text = DecodeCsvBytes(bytes);
    // Declared before the reader, and so destroyed after it: the reader's fields are views into
    // this text.
    const ScopedWipe wiper(text);
    std::optional<WaitScope> waiting;
    if (wait != nullptr) {
        waiting.emplace(*wait);
    }
    CsvReader reader(text, ';', kMaxUserCsvLineBytes);
    if (!reader.Next() || reader.Blank()) {
        throw Exception(ConsoleText("CsvNoHeader"));
    }
    // The first two columns are read by place, whatever the first one is
    // called; a file whose second is not the uuid (one written by hand)
    // would have its second column taken as ids.
    if (reader.FieldCount() < 2) {
        // A file separated by "," or tabs reads as one column.
        throw Exception(ConsoleTextArgs("CsvHeaderSeparator",
                                        {kUserCsvColumns[csvName], kUserCsvColumns[csvUuid]}));
    }
    if (!SameText(TrimText(reader.Field(csvUuid)), "uuid")) {
        throw Exception(ConsoleTextArgs("CsvFirstColumns",
                                        {kUserCsvColumns[csvName], kUserCsvColumns[csvUuid]}));
    }
    // The column each header name stands for (from the third on).
    std::vector<std::optional<std::size_t>> columnOf(reader.FieldCount());
    for (std::size_t i = 2; i < reader.FieldCount(); ++i) {
        const std::string_view name = TrimText(reader.Field(i));
        // Starting past name and uuid means a later column called "name" counts as unknown. Two
        // columns with the same known name both apply, in file order.
        for (std::size_t c = csvObjectId; c < kUserCsvColumnCount; ++c) {
            if (SameText(name, kUserCsvColumns[c])) {
                columnOf[i] = c;
            }
        }
        if (!columnOf[i] && !name.empty() && unknownColumns != nullptr) {
            unknownColumns->emplace_back(name);
        }
    }

    // One look-up table each for the whole file: a file of many rows or
    // many group names is read in time linear in its size.
    const AdObjectIndex accounts(existing);
    const AdObjectIndex groupNames(groups);
    std::vector<UserCsvRow> rows;
    // Maps an upper-case uuid to a position in rows. Positions are used because pointers would
    // dangle when the vector grows.
    std::map<std::string, std::size_t, std::less<>> byId;
    // The first row looks at once, so that Cancel answers in a short file too.
    std::optional<std::chrono::steady_clock::time_point> lookedAt;
    for (std::size_t records = 1; reader.Next(); ++records) {
        if (wait != nullptr) {
            const auto now = std::chrono::steady_clock::now();
            if (!lookedAt || records % kProgressEveryRecords == 0 ||
                now - *lookedAt >= kProgressEvery) {
                lookedAt = now;
                // The size is not zero here, since a header line has been read from the text.
                wait->Update({}, static_cast<int>(reader.Position() * kBarSteps / text.size()),
                             kBarSteps);
                if (wait->Cancelled()) {
                    throw EAbort();
                }
            }
        }
        const std::size_t lineNo = reader.Line();
        // Blank lines are passed over; the lines after them are still read.
        if (reader.Blank()) {
            continue;
        }
        if (reader.FieldCount() < 2) {
            // Ends the whole reading rather than this line alone: with no second field there is no
            // telling which account is meant.
            throw Exception(ConsoleTextWith("CsvSingleField", std::to_string(lineNo)));
        }
        // Blanks around an unquoted value are dropped; a quoted one is kept
        // whole, as the export quotes a value that has them.
        const auto value = [&](std::size_t i) {
            return reader.Quoted(i) ? reader.Field(i) : TrimText(reader.Field(i));
        };
        const std::string name(CsvUnguard(value(0)));
        const std::string_view fileId = TrimText(reader.Field(1));
        // Only the key is in upper case, so that one id written in two cases is one account; a new
        // account receives the id as the file spells it.
        const std::string uuid = UpperCaseAscii(fileId);
        // Same uuid: one account, later lines winning.
        auto known = uuid.empty() ? byId.end() : byId.find(uuid);
        if (known == byId.end()) {
            // Counts accounts, not lines: further lines for an account already met are accepted at
            // the limit.
            if (rows.size() == kMaxUserCsvAccounts) {
                throw Exception(
                    ConsoleTextWith("CsvTooManyAccounts", std::to_string(kMaxUserCsvAccounts)));
            }
            UserCsvRow row;
            row.line = lineNo;
            std::shared_ptr<TCRVUserObject> account =
                uuid.empty() ? nullptr : accounts.FindByID<TCRVUserObject>(uuid);
            // A file from another server: its ids are not this server's, its
            // names may be. Only the same name is the account; a name kept
            // from before that is one with another's leaves the file's row
            // to no account.
            if (account == nullptr && !name.empty()) {
                // Reached when the uuid is empty or unknown here. One account of that name is
                // taken as the match, and its own id, not the file's, is used from then on; with
                // two or more the choice would be a guess, so the row is refused.
                const std::vector<std::shared_ptr<TCRVItem>> named = accounts.AllNamed(name);
                if (named.size() == 1) {
                    account = std::static_pointer_cast<TCRVUserObject>(named.front());
                } else if (!named.empty()) {
                    row.refusal = ConsoleTextWith("CsvNameOfMany", name);
                }
            }
            if (account != nullptr) {
                row.user = CopyOfAccount(*account);
                row.exists = true;
                row.builtInAdmin = account->IsSuperAdmin();
            } else {
                row.user = std::make_shared<TCRVUserObject>();
                // Without a uuid in the file a new one is made, so every such line without a
                // matching name stands for an account of its own.
                row.user->SetID(uuid.empty() ? NewGUIDString() : std::string(fileId));
            }
            rows.push_back(std::move(row));
            known =
                byId.emplace(uuid.empty() ? "#" + std::to_string(lineNo) : uuid, rows.size() - 1)
                    .first;
        }
        // The reference is taken only after push_back, which may move the rows in memory.
        UserCsvRow& row = rows[known->second];
        if (!name.empty()) {
            row.user->SetName(name);
        }
        // Lines may be shorter or longer than the header: missing cells change nothing and surplus
        // ones are ignored.
        const std::size_t count = std::min(columnOf.size(), reader.FieldCount());
        for (std::size_t i = 2; i < count; ++i) {
            const std::string_view cell = value(i);
            // An empty cell means no change, so the file cannot clear a value. With two lines for
            // one uuid, a blank in the second keeps what the first set.
            if (!cell.empty() && columnOf[i]) {
                ApplyColumn(*columnOf[i], cell, lineNo, row, groupNames);
            }
        }
    }
    // Runs after all lines are merged, since a later line may still bring the name, password or
    // sign-in mode that these checks depend on.
    for (UserCsvRow& row : rows) {
        TCRVUserObject& user = *row.user;
        // A new account given a password and no way to sign in would be
        // refused by the server; the password is the way the file means.
        if (!row.exists && !row.password.empty() && user.AuthMode() == 0) {
            // Must come before the check for accounts that cannot sign in, which would otherwise
            // refuse a new account whose file gives only a password.
            user.SetAuthMode(amPassword);
        }
        // A name that only passes for an existing account's is neither that
        // account nor a name the server would give.
        const auto held = row.exists ? accounts.FindByID(user.ID()) : nullptr;
        // An existing account that keeps its name is not checked, so one that already resembles
        // another can still be updated. A new account always counts as renamed.
        const bool renamed = held == nullptr || held->Name() != user.Name();
        if (row.refusal.empty() && renamed && !user.Name().empty()) {
            const auto alike = accounts.FindLookAlike(user.Name());
            // Finding the account itself is no conflict, as when only the spelling of its own name
            // changes.
            if (alike != nullptr && !SameText(alike->ID(), user.ID())) {
                row.refusal = ConsoleTextWith("CsvNameLooksLike", alike->Name());
            }
        }
        // A new account with no way to sign in would be added for nothing.
        if (row.refusal.empty() && !row.exists && user.AuthMode() == 0) {
            row.refusal = ConsoleText("CsvCannotSignIn");
        }
        if (!row.refusal.empty()) {
            row.status = ConsoleTextWith("csvLine", std::to_string(row.line)) + ": " + row.refusal;
        }
    }
    return rows;
}

std::vector<UserCsvRow> LoadUsersCsv(const std::filesystem::path& path,
                                     const TCRVUserObjects& existing,
                                     const TCRVGroupObjects& groups, WaitDialog* wait,
                                     std::vector<std::string>* unknownColumns) {
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    // The overload with an error code does not throw, so a missing file is reported by the message
    // below along with one that cannot be opened.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!in || error) {
        throw Exception(ConsoleTextWith("csvCannotOpen", path.string()) + " " +
                        (error ? error.message() : std::strerror(errno)));
    }
    // Checked before the buffer is allocated; ReadUsersCsv checks again for callers that hand it
    // bytes directly.
    if (size > kMaxUserCsvBytes) {
        throw Exception(ConsoleText("CsvTooLarge"));
    }
    std::string bytes;
    const ScopedWipe wiper(bytes);
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Cut to what was really read, so a file that shrank since its size was taken leaves no zero
    // bytes at the end.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return ReadUsersCsv(bytes, existing, groups, wait, unknownColumns);
}

// Builds the request from a second copy, so that the password and its hash never end up on the
// row's account. The returned text may contain the password, which is why ImportUsersCsv wipes it
// after sending.
std::string UserImportDocument(const UserCsvRow& row) {
    TCRVUserObject account;
    pugi::xml_document scratch;
    pugi::xml_node copy = scratch.append_child("User");
    row.user->SaveViewToXML(copy);
    account.LoadFromXML(copy);

    if (row.password.empty()) {
        // No password in the file: nothing is set on the copy, and the document is built to leave
        // the secrets as they are.
        return UserRequestDocument(account, UserSecrets::Left, XmlProlog::Omitted);
    }
    const std::string_view password(row.password.data(), row.password.size());
    account.SetPassword(password);
    account.SetPassHash(PassHashOf(password));
    return UserRequestDocument(account, UserSecrets::Sent, XmlProlog::Omitted);
}

// Sends the rows in order and writes each outcome into the row's status. A refused request is
// noted and the next row goes on, unlike a cancel, which stops the loop, or EAbort, which leaves
// the function.
UserImportResult ImportUsersCsv(std::vector<UserCsvRow>& rows, ConsoleSession& session,
                                AccountRequests& requests, WaitDialog& wait) {
    UserImportResult result;
    const WaitScope waiting(wait);
    {
        const BatchMarker batch(session);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            UserCsvRow& row = rows[i];
            wait.Update(ConsoleTextWith("csvImportingUser", row.user->Name()), static_cast<int>(i),
                        static_cast<int>(rows.size()));
            // Asked before a row is sent, so the rows before it stay done and the rest keep the
            // status they had from reading.
            if (wait.Cancelled()) {
                result.cancelled = true;
                break;
            }
            // The built-in administrator is changed in its own dialog only.
            if (row.builtInAdmin || row.user->IsSuperAdmin()) {
                // Both flags are looked at: one was taken from the server's account during
                // reading, the other is what the row's account says now. This comes ahead of the
                // refusal, so such a row counts as skipped and not as failed.
                row.status = ConsoleText("csvSkippedAdmin");
                ++result.skipped;
                continue;
            }
            // Nothing is sent for a row refused while reading.
            if (!row.refusal.empty()) {
                result.failures.push_back(ConsoleTextWith("csvLine", std::to_string(row.line)) +
                                          " (" + row.user->Name() + "): " + row.refusal);
                continue;
            }
            std::string document = UserImportDocument(row);
            const ScopedWipe wiper(document);
            try {
                if (row.exists) {
                    // Uses the id of the copied account, which for a match by name is the server's
                    // and not the one in the file.
                    requests.ModifyUser(row.user->ID(), document);
                    row.status = ConsoleText("csvUpdated");
                    ++result.updated;
                } else {
                    requests.AddUser(row.user->Name(), document);
                    row.status = ConsoleText("csvAdded");
                    ++result.added;
                }
            } catch (const EAbort&) {
                // Caught ahead of the general handler, so that an abort is not recorded as the
                // failure of one row while the loop goes on. Statuses already written to the rows
                // remain.
                throw;
            } catch (const std::exception& error) {
                row.status = error.what();
                result.failures.push_back(ConsoleTextWith("csvLine", std::to_string(row.line)) +
                                          " (" + row.user->Name() + "): " + error.what());
            }
        }
    }
    return result;
}

}  // namespace cv
