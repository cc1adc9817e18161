/*
 * Turns ServerOptionValues into the "ServerOptions" XML document and back, and checks the values
 * against their ranges. One table, kFields, drives all of it: each row ties a section and
 * attribute name to a struct member, a range and the side that uses it, and std::visit picks the
 * conversion from the member's type. Writers filter the rows by side and append attributes; the
 * readers walk the same rows, change the caller's values in place and stop at the first failure.
 * Reading does not check ranges, so CheckOptionRanges has to be called separately before values
 * are relied on.
 */
#include "common/model/server_options_document.h"

#include <algorithm>
#include <array>
#include <climits>
#include <sstream>
#include <vector>

#include "platform/exceptions.h"
#include "platform/numformat.h"
#include "platform/text.h"

namespace cv {

namespace {

using OptionValues = ServerOptionValues;
using OptionField = ServerOptionField;

// These limits are 64-bit because the min and max of a field are, which lets the table hold and
// compare them without narrowing.
constexpr std::int64_t kIntMax = INT_MAX;
constexpr std::int64_t kPortMax = 65535;
// Synchronisation intervals in minutes: ten years keeps the interval and the
// 30 minutes added to an equal Entra interval inside 32 bits.
constexpr std::int64_t kSyncMax = 5'256'000;

// The order the console reads "Server" in; the other sections are read in
// the writer's order.
constexpr std::array<std::string_view, 27> kServerReadHead = {"Language",
                                                              "PortNumber",
                                                              "PortSrvMan",
                                                              "PortREST",
                                                              "IPv",
                                                              "StorageDir",
                                                              "DisconnectMode",
                                                              "FailedLogins",
                                                              "IpLoginAttempts",
                                                              "IpLoginInterval",
                                                              "IpUnblockAfter",
                                                              "AutoSyncAD",
                                                              "AutoSyncIntervalAD",
                                                              "ADSyncAction",
                                                              "ADprotocol",
                                                              "ServerName",
                                                              "AutoSyncAzure",
                                                              "AutoSyncIntervalAzure",
                                                              "AzureSyncAction",
                                                              "UseSSLforLDAP",
                                                              "AutoDisconnectClients",
                                                              "AutoDisconnectClientsInterval",
                                                              "CloseDBbyDisconnect",
                                                              "UseCredentials",
                                                              "UseSingleSignOn",
                                                              "UseAzureTokens",
                                                              "UseOidcTokens"};

// The order the server writes "Server" and "SMTPSettings" in; the rest of
// each section follows in the table's order. "Server" is the console's order
// but for one pair, which the server has always written the other way round.
constexpr std::array<std::string_view, 27> kServerWriteHead = [] {
    // Swaps the interval with its right neighbour: "AutoDisconnectClientsInterval" moves from
    // index 21 to 22 and "CloseDBbyDisconnect" from 22 to 21. The array is built at compile time,
    // so removing the interval's name from the read order, or moving it to the end, breaks the
    // build instead of reading past the array.
    std::array<std::string_view, 27> head = kServerReadHead;
    const auto interval = std::find(head.begin(), head.end(), "AutoDisconnectClientsInterval");
    std::iter_swap(interval, interval + 1);
    return head;
}();
// Names all ten "SMTPSettings" rows of the table, so nothing is left over to follow in table
// order. A row added to that section without being named here is written last.
constexpr std::array<std::string_view, 10> kSmtpWriteHead = {
    "SMTPServer", "SMTPAccount",        "SMTPPassword", "SenderEMail", "SenderName",
    "SMTPPort",   "AuthenticationType", "UseTLS",       "SSLVersion",  "UseSSL"};

// The order in which sections are written in full documents and visited when reading. Since
// reading stops at the first failure, it also decides which sections have already been applied by
// then.
constexpr std::array<std::string_view, 6> kSections = {"Server",       "LogFile", "Backup",
                                                       "SMTPSettings", "SSL",     "REST"};

// Row order matters: it is the attribute order of the console's full document, the order for
// everything a head list does not name, and the order in which range errors are found. Names must
// be unique across all sections, because FindField ignores the section. A row without a range
// keeps min 1 and max 0, which means unchecked; the rows that spell out 1, 0 do so only to reach
// the side behind them. A range such as 0, 0 is real and accepts only 0.
const OptionField kFields[] = {
    {"Server", "Language", &OptionValues::Language, 1, 5},
    {"Server", "PortNumber", &OptionValues::PortNumber, 1, kPortMax},
    {"Server", "PortSrvMan", &OptionValues::PortSrvMan, 1, kPortMax},
    {"Server", "PortREST", &OptionValues::PortREST, 1, kPortMax},
    {"Server", "IPv", &OptionValues::IPv, 0, 2},
    {"Server", "StorageDir", &OptionValues::StorageDir},
    {"Server", "DisconnectMode", &OptionValues::DisconnectMode, 0, 2},
    {"Server", "AutoDisconnectClients", &OptionValues::AutoDisconnectClients},
    {"Server", "AutoDisconnectClientsInterval", &OptionValues::AutoDisconnectClientsInterval, 10,
     kIntMax},
    {"Server", "CloseDBbyDisconnect", &OptionValues::CloseDBbyDisconnect},
    {"Server", "FailedLogins", &OptionValues::FailedLogins, 0, 100},
    {"Server", "IpLoginAttempts", &OptionValues::IpLoginAttempts, 0, 100},
    {"Server", "IpLoginInterval", &OptionValues::IpLoginInterval, 1, 100},
    {"Server", "IpUnblockAfter", &OptionValues::IpUnblockAfter, 1, kPortMax},
    {"Server", "UseCredentials", &OptionValues::UseCredentials},
    {"Server", "UseSingleSignOn", &OptionValues::UseSingleSignOn},
    {"Server", "UseAzureTokens", &OptionValues::UseAzureTokens},
    {"Server", "UseOidcTokens", &OptionValues::UseOidcTokens},
    {"Server", "AutoSyncAD", &OptionValues::AutoSyncAD},
    {"Server", "AutoSyncIntervalAD", &OptionValues::AutoSyncIntervalAD, 60, kSyncMax},
    {"Server", "ADSyncAction", &OptionValues::ADSyncAction, 0, 2},
    {"Server", "ADprotocol", &OptionValues::ADprotocol, 0, 1},
    {"Server", "ServerName", &OptionValues::ServerName},
    {"Server", "AutoSyncAzure", &OptionValues::AutoSyncAzure},
    {"Server", "AutoSyncIntervalAzure", &OptionValues::AutoSyncIntervalAzure, 60, kSyncMax},
    {"Server", "AzureSyncAction", &OptionValues::AzureSyncAction, 0, 2},
    {"Server", "UseSSLforLDAP", &OptionValues::UseSSLforLDAP},
    {"Server", "TwoFactorEnabled", &OptionValues::TwoFactorEnabled},
    {"Server", "TwoFactorMode", &OptionValues::TwoFactorMode, 0, 2},
    {"Server", "TwoFactorTokenExpiry", &OptionValues::TwoFactorTokenExpiry, 0, kIntMax},
    {"Server", "TwoFactorCodeExpiry", &OptionValues::TwoFactorCodeExpiry, 0, kIntMax},
    {"Server", "SupportWindows", &OptionValues::SupportWindows},
    {"Server", "SupportWindowsCE", &OptionValues::SupportWindowsCE},
    {"Server", "SupportMobile", &OptionValues::SupportMobile},
    {"Server", "SupportAndroid", &OptionValues::SupportAndroid},
    {"Server", "SupportIOS", &OptionValues::SupportIOS},
    {"Server", "SupportMacOS", &OptionValues::SupportMacOS},
    {"Server", "SupportWebClient", &OptionValues::SupportWebClient},
    {"Server", "LockEntryTimeout", &OptionValues::LockEntryTimeout, 0, kIntMax},
    {"Server", "KeepAlive", &OptionValues::KeepAlive},
    {"Server", "KeepAliveTime", &OptionValues::KeepAliveTime, 0, 65534},
    {"Server", "KeepAliveInterval", &OptionValues::KeepAliveInterval, 0, 300},
    {"Server", "AutoCreatePrivateDB", &OptionValues::AutoCreatePrivateDB},
    {"Server", "AutoDeletePrivateDB", &OptionValues::AutoDeletePrivateDB},
    {"Server", "SSPIPackage", &OptionValues::SSPIPackage, 0, 2},
    {"Server", "SSPITarget", &OptionValues::SSPITarget},
    {"LogFile", "LogFileFolder", &OptionValues::LogFileFolder},
    {"LogFile", "UseNewLogFile", &OptionValues::UseNewLogFile, 0, 4},
    {"LogFile", "MaxLogSize", &OptionValues::MaxLogSize, 1, kIntMax},
    {"LogFile", "LogKeepLast", &OptionValues::LogKeepLast, 0, kIntMax},
    {"LogFile", "SysLog", &OptionValues::SysLog},
    {"LogFile", "SysLogProtocol", &OptionValues::SysLogProtocol, 0, 0},
    {"LogFile", "SysLogFormat", &OptionValues::SysLogFormat, 0, 0},
    {"LogFile", "SysLogAddress", &OptionValues::SysLogAddress},
    {"LogFile", "SysLogPort", &OptionValues::SysLogPort, 1, kPortMax},
    {"Backup", "BackupsFolder", &OptionValues::BackupsFolder},
    {"Backup", "AutoBackup", &OptionValues::AutoBackup},
    {"Backup", "BackupRegular", &OptionValues::BackupRegular, 0, 4},
    {"Backup", "BackupHours", &OptionValues::BackupHours, 1, 24},
    {"Backup", "BackupFrom", &OptionValues::BackupFrom, 0, 1},
    {"Backup", "BackupTo", &OptionValues::BackupTo, 0, 1},
    {"Backup", "BackupLog", &OptionValues::BackupLog},
    {"Backup", "LimitNumberBackups", &OptionValues::LimitNumberBackups, 0, kIntMax},
    {"Backup", "DeleteOldBackups", &OptionValues::DeleteOldBackups, 0, kIntMax},
    {"SMTPSettings", "SMTPServer", &OptionValues::SMTPServer},
    {"SMTPSettings", "SMTPPort", &OptionValues::SMTPPort, 1, kPortMax},
    {"SMTPSettings", "SMTPAccount", &OptionValues::SMTPAccount},
    {"SMTPSettings", "SMTPPassword", &OptionValues::SMTPPassword},
    {"SMTPSettings", "SenderEMail", &OptionValues::SenderEMail},
    {"SMTPSettings", "SenderName", &OptionValues::SenderName},
    {"SMTPSettings", "AuthenticationType", &OptionValues::AuthenticationType, 0, 1},
    {"SMTPSettings", "UseSSL", &OptionValues::UseSSL},
    {"SMTPSettings", "UseTLS", &OptionValues::UseTLS, 0, 3},
    {"SMTPSettings", "SSLVersion", &OptionValues::SSLVersion, 0, 5},
    {"SSL", "UseServerSSL", &OptionValues::UseServerSSL, 1, 0, OptionSide::Console},
    {"SSL", "SSLCertFile", &OptionValues::SSLCertFile},
    {"SSL", "SSLKeyFile", &OptionValues::SSLKeyFile},
    {"SSL", "SSLCAFile", &OptionValues::SSLCAFile, 1, 0, OptionSide::Server},
    {"SSL", "SSLKeyFilePassword", &OptionValues::SSLKeyFilePassword},
    {"REST", "AccessOrigin", &OptionValues::AccessOrigin},
    {"REST", "UseSSLforREST", &OptionValues::UseSSLforREST, 1, 0, OptionSide::Console},
    {"REST", "SSLCertFileREST", &OptionValues::SSLCertFileREST},
    {"REST", "SSLKeyFileREST", &OptionValues::SSLKeyFileREST},
    {"REST", "SSLCAFileREST", &OptionValues::SSLCAFileREST, 1, 0, OptionSide::Server},
    {"REST", "SSLKeyFilePasswordREST", &OptionValues::SSLKeyFilePasswordREST},
};

// Finds a row by exact name and returns a pointer into the static table, so the pointer stays
// valid and can be compared by address, as SectionOrder does.
const OptionField* FindField(std::string_view name) {
    for (const OptionField& field : kFields) {
        if (field.name == name) {
            return &field;
        }
    }
    return nullptr;
}

// Used for writing as well as reading. A row for Both passes for either side, while "UseServerSSL"
// passes only for Console and "SSLCAFile" only for Server.
bool ReadsSide(OptionSide field, OptionSide reader) {
    return field == OptionSide::Both || field == reader;
}

bool ParseInteger(std::string_view text, int& value) {
    // Parsed in 64 bits first, so that 2147483648 is seen as too large and refused instead of
    // wrapping to a negative int. The caller's value is untouched on failure.
    std::int64_t wide = 0;
    if (!TryStrToInt64(text, wide) || wide < INT_MIN || wide > INT_MAX) {
        return false;
    }
    value = static_cast<int>(wide);
    return true;
}

bool ParseBoolean(std::string_view text, bool& value) {
    if (SameText(text, "true")) {
        value = true;
        return true;
    }
    if (SameText(text, "false")) {
        value = false;
        return true;
    }
    // Any other text counts as a Boolean if it is an integer: "0" is false, "1" and "-1" are true.
    // A text such as "yes" fails and leaves value as it was.
    int number = 0;
    if (!ParseInteger(text, number)) {
        return false;
    }
    value = number != 0;
    return true;
}

// False when the text does not convert to the field's form; a time that
// does not parse keeps its value and is not a failure.
bool ReadField(const OptionField& field, std::string_view text, OptionValues& values) {
    // The variant holds a pointer to a member, and the lambda is compiled once for each member
    // type, so the type of the struct member alone selects the parser. A new member type in the
    // variant needs its own branch here and in OptionText, unless it can be assigned from a
    // character range.
    return std::visit(
        [&](auto member) -> bool {
            using T = std::remove_reference_t<decltype(values.*member)>;
            T& target = values.*member;
            if constexpr (std::is_same_v<T, int>) {
                return ParseInteger(text, target);
            } else if constexpr (std::is_same_v<T, bool>) {
                return ParseBoolean(text, target);
            } else if constexpr (std::is_same_v<T, double>) {
                // Goes through a local so that the stored time changes only after a successful
                // parse.
                double time = 0;
                if (ParseOptionTime(text, time)) {
                    target = time;
                }
                return true;
            } else {
                // Serves both std::string and SecureString, which each accept an iterator range.
                // Texts cannot fail, so an attribute that is present but empty clears the stored
                // text.
                target.assign(text.begin(), text.end());
                return true;
            }
        },
        field.member);
}

// Returns the inner "ServerOptions" element, not the root. The node is a handle into the document,
// which must outlive it. The names are copied to std::string because pugixml takes null-terminated
// text and a string_view does not promise that.
pugi::xml_node NewDocument(pugi::xml_document& document) {
    return document.append_child(std::string(kServerOptionsRoot).c_str())
        .append_child(std::string(kServerOptionsElement).c_str());
}

// Appends without looking for an existing attribute, so a caller must put each field into a
// section only once.
void Put(pugi::xml_node section, const OptionValues& values, const OptionField& field) {
    section.append_attribute(std::string(field.name).c_str())
        .set_value(OptionText(values, field).c_str());
}

std::string DocumentText(const pugi::xml_document& document) {
    std::ostringstream out;
    // Raw format adds no indentation or line breaks, and the XML declaration is left out, so the
    // text starts directly with the root element in UTF-8.
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

// A document of the named attributes only, grouped in their sections.
std::string GenerateSubset(const OptionValues& values, std::span<const std::string_view> names) {
    // The handler below turns any exception, including the one for an unknown name, into an empty
    // text, so a partly built document does not get out.
    try {
        pugi::xml_document document;
        pugi::xml_node options = NewDocument(document);
        for (const std::string_view name : names) {
            const OptionField* field = FindField(name);
            if (field == nullptr) {
                throw Exception("Unknown server option " + std::string(name));
            }
            // A section is created when the first of its names comes up, so the order of names
            // sets the order of sections. Later names of that section find the element again even
            // if other sections came in between.
            pugi::xml_node section = options.child(std::string(field->section).c_str());
            if (!section) {
                section = options.append_child(std::string(field->section).c_str());
            }
            Put(section, values, *field);
        }
        return DocumentText(document);
    } catch (const std::exception&) {
        return {};
    }
}

// The section's fields: the named head first, then the rest in the table's
// order.
std::vector<const OptionField*> SectionOrder(std::string_view section,
                                             std::span<const std::string_view> head) {
    // For "Server" the 27 head names come first and the other 19 rows follow, starting with
    // "TwoFactorEnabled"; with an empty head the result is plain table order. Each head name must
    // exist in kFields and belong to this section, because the looked-up pointer is stored
    // unchecked and the callers dereference it.
    std::vector<const OptionField*> order;
    for (const std::string_view name : head) {
        order.push_back(FindField(name));
    }
    for (const OptionField& field : kFields) {
        // Compares row addresses, not names, to skip what the head has already placed; without it
        // those attributes would be written twice.
        if (field.section == section &&
            std::find(order.begin(), order.end(), &field) == order.end()) {
            order.push_back(&field);
        }
    }
    return order;
}

void ReadSection(pugi::xml_node section, std::span<const OptionField* const> order,
                 OptionValues& values, OptionSide reader, OptionsReadResult& result) {
    // Fields are applied one at a time, so their order decides which values have already changed
    // when a bad one stops the loop.
    for (const OptionField* field : order) {
        if (!ReadsSide(field->side, reader)) {
            continue;
        }
        const pugi::xml_attribute attribute = section.attribute(std::string(field->name).c_str());
        if (!attribute) {
            // The struct starts with SSPIPackage at 1, so merely keeping the value would not give
            // the console 0 for an absent attribute. This runs only when the "Server" section
            // exists; without the section both values stay as they were.
            if (reader == OptionSide::Console && field->name == "SSPIPackage") {
                values.SSPIPackage = 0;
            } else if (reader == OptionSide::Console && field->name == "SSPITarget") {
                values.SSPITarget.clear();
            }
            continue;
        }
        // Only integers and Booleans can get here with a failure, for example PortNumber: "abc" is
        // not a valid value. Text fields always succeed, so the text of a password attribute does
        // not end up in the message.
        if (!ReadField(*field, attribute.value(), values)) {
            result.failure =
                std::string(field->name) + ": \"" + attribute.value() + "\" is not a valid value";
            return;
        }
    }
}

}  // namespace

// The span refers to the static table, so callers may keep it and pointers to its rows.
std::span<const ServerOptionField> ServerOptionFields() {
    return kFields;
}

std::string FormatOptionTime(double dayFraction) {
    return FloatToStr(dayFraction);
}

bool ParseOptionTime(std::string_view text, double& dayFraction) {
    // The "." is refused before the conversion: "0,5" gives 0.5, while "0.5" returns false with
    // dayFraction untouched. The range is not looked at, so "1,5" parses here and is left for
    // CheckOptionRanges to reject.
    if (text.find('.') != std::string_view::npos) {
        return false;
    }
    return TryStrToFloat(text, dayFraction);
}

std::string OptionText(const ServerOptionValues& values, const ServerOptionField& field) {
    // The counterpart of ReadField, with the same choice by member type. What it writes for
    // integers, Booleans and times must stay readable by the parsers there.
    return std::visit(
        [&](auto member) -> std::string {
            const auto& value = values.*member;
            using T = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<T, int>) {
                return std::to_string(value);
            } else if constexpr (std::is_same_v<T, bool>) {
                return value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, double>) {
                return FormatOptionTime(value);
            } else {
                return std::string(value.begin(), value.end());
            }
        },
        field.member);
}

// Walks the table once for each section and keeps the console's side, so "UseServerSSL" and
// "UseSSLforREST" are included. Attributes come in plain table order; the head lists shape only
// the server's reply and the reading.
std::string GenerateServerOptions(const ServerOptionValues& values) {
    try {
        pugi::xml_document document;
        pugi::xml_node options = NewDocument(document);
        for (const std::string_view name : kSections) {
            pugi::xml_node section = options.append_child(std::string(name).c_str());
            for (const OptionField& field : kFields) {
                if (field.section == name && ReadsSide(field.side, OptionSide::Console)) {
                    Put(section, values, field);
                }
            }
        }
        return DocumentText(document);
    } catch (const std::exception&) {
        return {};
    }
}

// Leaves out the two TLS switches, so a reader of this document keeps its own values for them, as
// it does for everything else not named here.
std::string GenerateSSLOptions(const ServerOptionValues& values) {
    static constexpr std::array<std::string_view, 7> kNames = {
        "SSLCertFile",     "SSLKeyFile",     "SSLKeyFilePassword",    "AccessOrigin",
        "SSLCertFileREST", "SSLKeyFileREST", "SSLKeyFilePasswordREST"};
    return GenerateSubset(values, kNames);
}

// Differs from GenerateSSLOptions only in lacking "AccessOrigin", so the reader's allowed origin
// stays as it is.
std::string GenerateRestCertificateOptions(const ServerOptionValues& values) {
    static constexpr std::array<std::string_view, 6> kNames = {
        "SSLCertFile",     "SSLKeyFile",     "SSLKeyFilePassword",
        "SSLCertFileREST", "SSLKeyFileREST", "SSLKeyFilePasswordREST"};
    return GenerateSubset(values, kNames);
}

OptionsReadResult ReadServerOptions(pugi::xml_node documentElement, ServerOptionValues& values,
                                    OptionSide reader) {
    OptionsReadResult result;
    const pugi::xml_node options =
        documentElement.child(std::string(kServerOptionsElement).c_str());
    // A missing element is not a failure: failure stays empty and foundServerOptions stays false.
    // Callers that need the options must therefore check both members.
    if (!options) {
        return result;
    }
    result.foundServerOptions = true;
    for (const std::string_view name : kSections) {
        const pugi::xml_node section = options.child(std::string(name).c_str());
        if (!section) {
            continue;
        }
        // Only "Server" has a reading order of its own, used for either reader; an empty head
        // gives the other sections table order.
        const std::vector<const OptionField*> order =
            SectionOrder(name, name == "Server" ? std::span<const std::string_view>(kServerReadHead)
                                                : std::span<const std::string_view>());
        ReadSection(section, order, values, reader, result);
        // Stops the remaining sections too. A bad value in "Backup", for instance, leaves "Server"
        // and "LogFile" applied, the fields of "Backup" before it changed, and "SMTPSettings",
        // "SSL" and "REST" untouched.
        if (!result.failure.empty()) {
            break;
        }
    }
    return result;
}

OptionsReadResult ReadServerOptions(std::string_view documentText, ServerOptionValues& values,
                                    OptionSide reader) {
    pugi::xml_document document;
    // pugixml works on its own copy of the buffer, so the text needs no terminator and is not
    // modified. The mask keeps document type nodes out of the tree. Values are not touched when
    // parsing fails.
    const pugi::xml_parse_result parsed =
        document.load_buffer(documentText.data(), documentText.size(),
                             pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
    if (!parsed) {
        OptionsReadResult result;
        result.failure = std::string("The document cannot be read: ") + parsed.description();
        return result;
    }
    // Passes on whatever the outermost element is; its name is not compared with
    // kServerOptionsRoot, only the "ServerOptions" child is looked up.
    return ReadServerOptions(document.document_element(), values, reader);
}

// Builds into the caller's document and, unlike the Generate functions, catches nothing, so an
// exception can leave a partial element below parent.
void WriteServerOptions(pugi::xml_node parent, const ServerOptionValues& values) {
    pugi::xml_node options = parent.append_child(std::string(kServerOptionsElement).c_str());
    for (const std::string_view name : kSections) {
        // Stays empty for the sections without a fixed head, which then come out in table order.
        std::span<const std::string_view> head;
        if (name == "Server") {
            head = kServerWriteHead;
        } else if (name == "SMTPSettings") {
            head = kSmtpWriteHead;
        }
        pugi::xml_node section = options.append_child(std::string(name).c_str());
        for (const OptionField* field : SectionOrder(name, head)) {
            // Keeps the server's side: the two CA paths are written and the two TLS switches are
            // not, the reverse of what the console sends.
            if (ReadsSide(field->side, OptionSide::Server)) {
                Put(section, values, *field);
            }
        }
    }
}

std::string CheckOptionRanges(const ServerOptionValues& values) {
    for (const OptionField& field : kFields) {
        // Skips every row without a range, which includes all texts and Booleans. A time row needs
        // min <= max to get past this line, which is why the two backup times carry 0, 1.
        if (field.min > field.max) {
            continue;
        }
        if (const auto* member = std::get_if<int OptionValues::*>(&field.member)) {
            // The first star follows the pointer from get_if, the second applies the member
            // pointer to values. A PortNumber of 70000 gives "PortNumber: 70000 is outside
            // 1..65535".
            const int value = values.**member;
            if (value < field.min || value > field.max) {
                return std::string(field.name) + ": " + std::to_string(value) + " is outside " +
                       std::to_string(field.min) + ".." + std::to_string(field.max);
            }
        } else if (const auto* time = std::get_if<double OptionValues::*>(&field.member)) {
            const double value = values.**time;
            // The table's bounds are not used for times: 1 itself is refused, since it would
            // already be the next day. Negating the whole condition also rejects NaN, for which
            // both comparisons are false.
            if (!(value >= 0 && value < 1)) {
                return std::string(field.name) + ": " + FormatOptionTime(value) +
                       " is not a time of day";
            }
        }
    }
    return {};
}

}  // namespace cv
