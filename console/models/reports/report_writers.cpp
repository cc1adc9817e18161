/*
 * Builds the databases, users, groups and members reports from a console session, as an HTML page
 * or as semicolon-separated lines. WriteHtmlReport and WriteCsvReport open the file, turn the
 * caller's ids into the session's objects, pick the body writer for the kind and close the file.
 * Which databases an account may open comes from ReportRights, asked per database or per account,
 * while the member rows come from MemberIndex. Pointers to the session's objects are passed along
 * throughout, so the session must stay unchanged while a report is written.
 */
#include "console/models/reports/report_writers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/users.h"
#include "common/passfile/utils.h"
#include "console/client/console_session.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/reports/report_rights.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {
namespace {

// KindInfo uses the kind's numeric value as the index, so the rows must stand in the order of the
// ReportKind values. Members shares the groups' count label because KindCount counts groups for
// it.
constexpr ReportKindInfo kKinds[] = {
    {ReportKind::Databases, "db_report_", ReportTemplate::Databases, "rpDatabasesTitle",
     "rpDatabasesCount", "rpDatabasesReport"},
    {ReportKind::Users, "users_report_", ReportTemplate::Accounts, "rpUsersTitle", "rpUsersCount",
     "rpUsersReport"},
    {ReportKind::Groups, "groups_report_", ReportTemplate::Accounts, "rpGroupsTitle",
     "rpGroupsCount", "rpGroupsReport"},
    {ReportKind::Members, "members_report_", ReportTemplate::Accounts, "rpMembersTitle",
     "rpGroupsCount", "rpMembersReport"},
};

// The rights columns: the bit and the key of its heading, in column order.
struct RightColumn {
    std::uint32_t bit;
    std::string_view key;
};
// Both report forms walk this table for headings and cells, so the two stay in step. A new entry
// also needs the column count of 17 and the colspan of 18 in WriteDatabasesBody raised. The first
// column is ticked on every row, since MayOpen lists only principals that hold 0x2000.
constexpr std::array<RightColumn, 16> kRightColumns = {{
    {0x2000, "rpRightOpen"},
    {0x1, "rpRightRead"},
    {0x2, "rpRightModify"},
    {0x4, "rpRightAdd"},
    {0x8, "rpRightDelete"},
    {0x20, "rpRightAutoComplete"},
    {0x40, "rpRightAutoFill"},
    {0x80, "rpRightAutoAccept"},
    {0x100, "rpRightPrint"},
    {0x200, "rpRightExport"},
    {0x400, "rpRightSaveAs"},
    {0x10000, "rpRightSynchronize"},
    {0x20000, "rpRightShare"},
    {0x40000, "rpRightSeal"},
    {0x80000, "rpRightSecondPass"},
    {0x1000, "rpRightGrant"},
}};

// Escapes its text, so callers pass plain text; markup such as the tick entity has to be written
// without Td.
std::string Td(std::string_view text) {
    return "<td>" + HtmlEscape(text) + "</td>";
}

std::string Th(std::string_view text) {
    return "<th>" + HtmlEscape(text) + "</th>";
}

// The column elements: the dark first column, then count columns in turn of
// the two classes.
void WriteColumns(ReportFile& out, int count, std::string_view first, std::string_view second) {
    out.Line("<colgroup>");
    out.Line("<col class=\"dark\" />");
    // count leaves out the dark column: 7 gives eight columns, with the first class at i = 0, 2, 4
    // and 6 and the second at 1, 3 and 5.
    for (int i = 0; i < count; ++i) {
        out.Line("<col class=\"" + std::string(i % 2 == 0 ? first : second) + "\" />");
    }
    out.Line("</colgroup>");
}

// The model's objects by upper-case id (the first of an id wins), so that a
// report over many objects finds each in constant time.
template <class T, class Collection>
std::unordered_map<std::string, const T*> IndexById(const Collection& items) {
    std::unordered_map<std::string, const T*> index;
    index.reserve(items.Count());
    for (const T& item : items) {
        // emplace leaves an existing entry alone, which is what makes the first object of an id
        // win. The stored pointers refer to the session's own objects, not to copies.
        index.emplace(UpperCaseAscii(item.ID()), &item);
    }
    return index;
}

template <class T>
std::vector<const T*> Resolve(const std::unordered_map<std::string, const T*>& index,
                              std::span<const std::string> ids) {
    // The result follows the order of ids, not that of the model. An id the model does not hold is
    // skipped, and one given twice is found twice: with only "B" in the index, the ids "b", "x",
    // "B" give that object two times.
    std::vector<const T*> found;
    found.reserve(ids.size());
    for (const std::string& id : ids) {
        const auto it = index.find(UpperCaseAscii(id));
        if (it != index.end()) {
            found.push_back(it->second);
        }
    }
    return found;
}

std::vector<const TCRVFileObject*> CheckedDatabases(const ConsoleSession& session,
                                                    std::span<const std::string> ids) {
    // The index is a temporary that ends with this statement; the returned pointers outlive it
    // because they point into the session.
    return Resolve(IndexById<TCRVFileObject>(session.databases), ids);
}

std::vector<const TCrvAdObject*> CheckedAccounts(const ConsoleSession& session, ReportKind kind,
                                                 std::span<const std::string> ids) {
    std::vector<const TCrvAdObject*> found;
    if (kind == ReportKind::Users) {
        for (const TCRVUserObject* user : Resolve(IndexById<TCRVUserObject>(session.users), ids)) {
            found.push_back(user);
        }
    } else {
        // Every kind but Users ends here, so Groups and Members both get group objects. The
        // members writers rely on this when they cast to TCRVGroupObject without a check.
        for (const TCRVGroupObject* group :
             Resolve(IndexById<TCRVGroupObject>(session.groups), ids)) {
            found.push_back(group);
        }
    }
    return found;
}

bool IsUser(const TCrvAdObject& object) {
    return dynamic_cast<const TCRVUserObject*>(&object) != nullptr;
}

// "1.50": the size in KB with two decimals and the console language's
// decimal mark, as the databases view writes it.
std::string SizeInKb(std::int64_t bytes) {
    // to_chars writes '.' whatever the process's locale.
    std::array<char, 48> text{};
    // 1536 bytes become 1.5 and are written "1.50". The largest 64-bit size gives 16 digits before
    // the point, so 48 characters are enough and the error code need not be looked at.
    const auto end = std::to_chars(text.data(), text.data() + text.size(),
                                   static_cast<double>(bytes) / 1024.0, std::chars_format::fixed, 2)
                         .ptr;
    std::string written(text.data(), end);
    // Fixed notation writes no grouping marks, so the decimal point is the one '.' there is to
    // replace.
    std::replace(written.begin(), written.end(), '.', ConsoleDecimalPoint());
    return written;
}

void WriteDatabasesBody(ReportFile& out, ReportOrigin origin,
                        std::span<const TCRVFileObject* const> databases,
                        const ReportRights& rights) {
    out.Line("<table class=\"table table-striped table-header-rotated\">");
    // 17 is the type column and the 16 rights; with the dark name column that makes the 18 that
    // the colspan below spans.
    WriteColumns(out, 17, "white", "light");
    out.Line("<thead>");
    // The origin changes nothing in this report but the heading of the first column.
    out.Line(Th(ConsoleText(origin == ReportOrigin::View ? "rpAccount" : "rpName")));
    const auto rotated = [](std::string_view text) {
        return "<th class=\"rotate-45\"><div><span>" + HtmlEscape(text) + "</span></div></th>";
    };
    out.Line(rotated(ConsoleText("rpType")));
    for (const RightColumn& column : kRightColumns) {
        out.Line(rotated(ConsoleText(column.key)));
    }
    out.Line("</thead>");
    out.Line("<tbody>");
    // The two type cells are the same on every row, so they are looked up and escaped once,
    // outside the loops.
    const std::string groupText = Td(ConsoleText("rpGroup"));
    const std::string userText = Td(ConsoleText("rpUser"));
    for (const TCRVFileObject* database : databases) {
        // The database's own row is written before its principals are known, so a database nobody
        // may open still shows up in the HTML report.
        out.Line("<tr>");
        out.Line("<td colspan=\"18\"><strong>" + HtmlEscape(database->Name()) + " (" +
                 SizeInKb(database->Size()) + " KB)</strong></td>");
        out.Line("</tr>");
        for (const ReportRights::Listed& listed : rights.MayOpen(*database)) {
            out.Line("<tr>");
            out.Line(Td(listed.principal->Name()));
            out.Line(IsUser(*listed.principal) ? userText : groupText);
            for (const RightColumn& column : kRightColumns) {
                // Each right is tested by its own bit: rights of 0x2003 tick open, read and modify
                // and leave a dash in the other 13 columns.
                out.Line((listed.rights & column.bit) != 0 ? "<td>&#10004;</td>" : "<td>-</td>");
            }
            out.Line("</tr>");
        }
    }
    out.Line("</tbody>");
    out.Line("</table>");
}

// The users and groups bodies: per account one row per database it can
// open (at least one row), the account's cells on the first.
void WriteAccountsBody(ReportFile& out, ReportKind kind, ReportOrigin origin,
                       std::span<const TCrvAdObject* const> accounts, const ReportRights& rights) {
    const bool users = kind == ReportKind::Users;
    // The view's users report adds the description: eight columns.
    const bool described = users && origin == ReportOrigin::View;
    out.Line("<table>");
    // Adds to the dark column: 1 + 7 for the users report of the view, 1 + 6 for the other forms.
    // The headings below must come to the same number, 8 or 7.
    WriteColumns(out, described ? 7 : 6, "white", "light");
    out.Line("<thead>");
    out.Line(Th(ConsoleText("rpAccount")));
    out.Line(Th(ConsoleText(described ? "colRoles" : "rpType")));
    out.Line(Th(ConsoleText(users ? "rpFullName" : "rpDescription")));
    out.Line(Th(ConsoleText("rpEmail")));
    out.Line(Th(ConsoleText("rpDisabled")));
    if (described) {
        out.Line(Th(ConsoleText("rpDescription")));
    }
    out.Line(Th(ConsoleText("rpAssigned")));
    out.Line(Th(ConsoleText("rpAccessRights")));
    out.Line("</thead>");
    out.Line("<tbody>");
    // The cells that describe the account, which are the columns without the last two, assigned
    // database and rights. A cell added to the first row must be counted here, or the rows after
    // it shift.
    const int accountCells = described ? 6 : 5;
    for (const TCrvAdObject* account : accounts) {
        const std::vector<ReportRights::Assigned> assigned = rights.AssignedDatabases(*account);
        // An account that can open nothing still gets one row, so that it does not vanish from the
        // report.
        const std::size_t rows = std::max<std::size_t>(assigned.size(), 1);
        for (std::size_t i = 0; i < rows; ++i) {
            // "last" draws the line below an account's block. With three databases, rows 0 and 1
            // are plain and row 2 is last; with none, 1 < 0 is false and the single row is last.
            // Adding to i instead of subtracting from size() avoids wrapping below zero when the
            // list is empty.
            out.Line(i + 1 < assigned.size() ? "<tr>" : "<tr class=\"last\">");
            if (i == 0) {
                const auto* user = dynamic_cast<const TCRVUserObject*>(account);
                out.Line(Td(account->Name()));
                out.Line(Td(GetRolesString(*account)));
                // Matches the heading chosen by users above: the full name for a user, the
                // description for a group.
                out.Line(Td(user != nullptr ? user->FullName() : account->Description()));
                out.Line(Td(account->Email()));
                out.Line(account->Disabled() ? "<td>&#10004;</td>" : "<td></td>");
                if (described) {
                    out.Line(Td(account->Description()));
                }
            } else {
                for (int c = 0; c < accountCells; ++c) {
                    out.Line("<td></td>");
                }
            }
            // False just for the single row of an account without databases, which gets two blank
            // cells to keep the column count.
            if (i < assigned.size()) {
                out.Line(Td(assigned[i].database->Name()));
                out.Line("<td class=\"mono\">" + HtmlEscape(RightsToStr(assigned[i].rights)) +
                         "</td>");
            } else {
                out.Line("<td></td>");
                out.Line("<td></td>");
            }
            out.Line("</tr>");
        }
    }
    out.Line("</tbody>");
    out.Line("</table>");
}

// The members of every group by the memberships the model holds: the users,
// then the groups that name the group among theirs, each once and never the
// group itself, ordered by name.
class MemberIndex {
  public:
    explicit MemberIndex(const ConsoleSession& session) {
        // Users are added before groups, and the stable sort keeps that order where names compare
        // equal, so a user comes before a group of the same name.
        for (const TCRVUserObject& user : session.users) {
            Add(user);
        }
        for (const TCRVGroupObject& group : session.groups) {
            Add(group);
        }
        for (auto& [id, members] : members_) {
            std::stable_sort(members.begin(), members.end(),
                             [](const TCrvAdObject* a, const TCrvAdObject* b) {
                                 return AnsiCompareText(a->Name(), b->Name()) < 0;
                             });
        }
    }

    // A group nobody names gives an empty span. Otherwise the span views a vector inside this
    // index, so the index must outlive it.
    std::span<const TCrvAdObject* const> Of(const TCRVGroupObject& group) const {
        const auto it = members_.find(UpperCaseAscii(group.ID()));
        if (it == members_.end()) {
            return {};
        }
        return it->second;
    }

  private:
    // Files the member under each group it names directly; groups reached through other groups are
    // not followed. A group G1 that names "g2", "G2" and "G1" is filed once, under "G2".
    void Add(const TCrvAdObject& member) {
        const std::string self = UpperCaseAscii(member.ID());
        std::vector<std::string> seen;
        for (const std::string& groupId : member.MemberOfGroups()) {
            std::string key = UpperCaseAscii(groupId);
            if (key == self || std::find(seen.begin(), seen.end(), key) != seen.end()) {
                continue;
            }
            // seen takes its copy before key is moved into the map on the next line; the other way
            // round it would store a moved-from string.
            seen.push_back(key);
            members_[std::move(key)].push_back(&member);
        }
    }

    std::unordered_map<std::string, std::vector<const TCrvAdObject*>> members_;
};

// The fields a member has in both forms of the members report.
struct MemberFields {
    std::string name;
    std::string type;
    std::string fullName;
    std::string authentication;
    std::string description;
    std::string department;
    std::string email;
    bool disabled;
};

MemberFields FieldsOf(const TCrvAdObject& member) {
    const auto* user = dynamic_cast<const TCRVUserObject*>(&member);
    // The values fill MemberFields by position, so their order must be that of its fields; most
    // are strings, and a swap would compile unnoticed. A group has no full name and shows its name
    // again.
    return {member.Name(),
            ConsoleText(user != nullptr ? "rpUser" : "rpGroup"),
            user != nullptr ? user->FullName() : member.Name(),
            AuthTypeToStr(member.AuthMode()),
            member.Description(),
            member.Department(),
            member.Email(),
            member.Disabled()};
}

// Text keys of the member report's columns.
constexpr std::array<std::string_view, 9> kMemberHeadings = {
    "rpGroup",       "rpAccount",       "rpColType", "rpColFullName", "colAuthentication",
    "rpDescription", "rpColDepartment", "rpEmail",   "rpDisabled"};

void WriteMembersBody(ReportFile& out, const ConsoleSession& session,
                      std::span<const TCrvAdObject* const> groups) {
    out.Line("<table>");
    // Eight columns after the dark one make the nine of kMemberHeadings and of the colspan below.
    WriteColumns(out, 8, "light", "white");
    out.Line("<thead>");
    for (const std::string_view heading : kMemberHeadings) {
        out.Line(Th(ConsoleText(heading)));
    }
    out.Line("</thead>");
    out.Line("<tbody>");
    // Built once for the whole report, since it walks all users and groups of the session.
    const MemberIndex index(session);
    for (const TCrvAdObject* group : groups) {
        out.Line("<tr>");
        out.Line("<td colspan=\"9\"><strong>" + HtmlEscape(group->Name()) + "</strong></td>");
        out.Line("</tr>");
        // The cast holds because CheckedAccounts returns group objects for the Members kind. A
        // group without members keeps its heading row and gets no others.
        const auto members = index.Of(static_cast<const TCRVGroupObject&>(*group));
        for (std::size_t j = 0; j < members.size(); ++j) {
            const MemberFields m = FieldsOf(*members[j]);
            out.Line(j + 1 < members.size() ? "<tr>" : "<tr class=\"last\">");
            // The group column stays blank as the row above names the group. The seven texts and
            // the disabled mark that follow must keep the order of kMemberHeadings.
            out.Line("<td></td>");
            for (const std::string* text : {&m.name, &m.type, &m.fullName, &m.authentication,
                                            &m.description, &m.department, &m.email}) {
                out.Line(Td(*text));
            }
            out.Line(m.disabled ? "<td>&#10004;</td>" : "<td></td>");
            out.Line("</tr>");
        }
    }
    out.Line("</tbody>");
    out.Line("</table>");
}

// Takes a vector rather than a span so that callers can pass their fields as a braced list.
void CsvLine(ReportFile& out, const std::vector<std::string>& fields) {
    out.Line(CsvReportLine(fields));
}

void WriteDatabasesCsv(ReportFile& out, std::span<const TCRVFileObject* const> databases,
                       const ReportRights& rights) {
    std::vector<std::string> fields = {ConsoleText("PermDatabase"), ConsoleText("rpAccount"),
                                       ConsoleText("rpType")};
    for (const RightColumn& column : kRightColumns) {
        fields.push_back(ConsoleText(column.key));
    }
    CsvLine(out, fields);
    const std::string groupText = ConsoleText("rpGroup");
    const std::string userText = ConsoleText("rpUser");
    for (const TCRVFileObject* database : databases) {
        for (const ReportRights::Listed& listed : rights.MayOpen(*database)) {
            // Assigning drops the headings or the previous line's values, so each line starts
            // again from three fields and grows to 19. Unlike in HTML, the database is repeated on
            // every line, and one nobody may open gets no line.
            fields = {database->Name(), listed.principal->Name(),
                      IsUser(*listed.principal) ? userText : groupText};
            for (const RightColumn& column : kRightColumns) {
                fields.emplace_back((listed.rights & column.bit) != 0 ? "X" : "");
            }
            CsvLine(out, fields);
        }
    }
}

void WriteAccountsCsv(ReportFile& out, ReportKind kind,
                      std::span<const TCrvAdObject* const> accounts, const ReportRights& rights) {
    const bool users = kind == ReportKind::Users;
    // The heading sets differ in length, 8 for users and 7 for groups, and must match the fields
    // collected below: 6 or 5 for the account, then 2 for the database. The description is
    // included for users whatever the report's origin.
    if (users) {
        CsvLine(out,
                {ConsoleText("rpAccount"), ConsoleText("colRoles"), ConsoleText("rpFullName"),
                 ConsoleText("rpEmail"), ConsoleText("rpDisabled"), ConsoleText("rpDescription"),
                 ConsoleText("rpAssigned"), ConsoleText("rpAccessRights")});
    } else {
        CsvLine(out, {ConsoleText("rpAccount"), ConsoleText("rpType"), ConsoleText("rpDescription"),
                      ConsoleText("rpEmail"), ConsoleText("rpDisabled"), ConsoleText("rpAssigned"),
                      ConsoleText("rpAccessRights")});
    }
    for (const TCrvAdObject* account : accounts) {
        std::vector<std::string> fields = {account->Name(), GetRolesString(*account)};
        if (const auto* user = dynamic_cast<const TCRVUserObject*>(account)) {
            fields.insert(fields.end(), {user->FullName(), user->Email(),
                                         user->Disabled() ? "X" : "", user->Description()});
        } else {
            fields.insert(fields.end(), {account->Description(), account->Email(),
                                         account->Disabled() ? "X" : ""});
        }
        const std::vector<ReportRights::Assigned> assigned = rights.AssignedDatabases(*account);
        const std::size_t lines = std::max<std::size_t>(assigned.size(), 1);
        for (std::size_t i = 0; i < lines; ++i) {
            // Starts from a copy of the account's fields, so every line is complete by itself
            // where the HTML form leaves blanks.
            std::vector<std::string> line = fields;
            if (i < assigned.size()) {
                line.push_back(assigned[i].database->Name());
                line.push_back(RightsToStr(assigned[i].rights));
            } else {
                // Appends two empty fields, so that the line of an account without databases has
                // as many fields as the heading.
                line.resize(line.size() + 2);
            }
            CsvLine(out, line);
        }
    }
}

void WriteMembersCsv(ReportFile& out, const ConsoleSession& session,
                     std::span<const TCrvAdObject* const> groups) {
    std::vector<std::string> headings;
    for (const std::string_view heading : kMemberHeadings) {
        headings.push_back(ConsoleText(heading));
    }
    CsvLine(out, headings);
    const MemberIndex index(session);
    for (const TCrvAdObject* group : groups) {
        // The group's name is repeated on each member's line, and a group without members gets no
        // line here, while the HTML form still shows its heading row.
        for (const TCrvAdObject* member : index.Of(static_cast<const TCRVGroupObject&>(*group))) {
            MemberFields m = FieldsOf(*member);
            CsvLine(out,
                    {group->Name(), std::move(m.name), std::move(m.type), std::move(m.fullName),
                     std::move(m.authentication), std::move(m.description), std::move(m.department),
                     std::move(m.email), m.disabled ? "X" : ""});
        }
    }
}

}  // namespace

const ReportKindInfo& KindInfo(ReportKind kind) noexcept {
    // The index is not checked, so kind must be one of the enumerators that have a row in kKinds.
    return kKinds[static_cast<std::size_t>(kind)];
}

// Counts what the model holds, not the ids a report was asked for: with 3 of 10 users chosen, the
// head of the page still says 10.
std::size_t KindCount(const ConsoleSession& session, ReportKind kind) noexcept {
    switch (kind) {
        case ReportKind::Databases:
            return session.databases.Count();
        case ReportKind::Users:
            return session.users.Count();
        case ReportKind::Groups:
        case ReportKind::Members:
            // Groups and Members leave the switch for the return below, because the members report
            // is also listed by group.
            break;
    }
    return session.groups.Count();
}

void WriteHtmlReport(const std::filesystem::path& path, ReportKind kind, ReportOrigin origin,
                     const ConsoleSession& session, std::span<const std::string> ids,
                     TDateTime now) {
    const ReportKindInfo& info = KindInfo(kind);
    const std::string title = ConsoleText(info.titleKey);
    // Creates the file and writes the template's first part at once. If a later step raises, the
    // file is closed by its destructor and stays on disk incomplete.
    HtmlReport report(path, info.layout, title);
    ReportFile& out = report.Body();
    WriteReportHead(out, title, ConsoleText(info.countLabelKey), KindCount(session, kind), now);
    const ReportRights rights(session, now);
    switch (kind) {
        case ReportKind::Databases:
            WriteDatabasesBody(out, origin, CheckedDatabases(session, ids), rights);
            break;
        case ReportKind::Users:
        case ReportKind::Groups:
            WriteAccountsBody(out, kind, origin, CheckedAccounts(session, kind, ids), rights);
            break;
        case ReportKind::Members:
            WriteMembersBody(out, session, CheckedAccounts(session, kind, ids));
            break;
    }
    // Has to come last: it writes the closing tags and raises an error that was still waiting in
    // the buffer.
    report.Finish();
}

void WriteCsvReport(const std::filesystem::path& path, ReportKind kind,
                    const ConsoleSession& session, std::span<const std::string> ids,
                    TDateTime now) {
    // There is no title or count in this form; the first line holds the column headings.
    ReportFile out(path);
    const ReportRights rights(session, now);
    switch (kind) {
        case ReportKind::Databases:
            WriteDatabasesCsv(out, CheckedDatabases(session, ids), rights);
            break;
        case ReportKind::Users:
        case ReportKind::Groups:
            WriteAccountsCsv(out, kind, CheckedAccounts(session, kind, ids), rights);
            break;
        case ReportKind::Members:
            WriteMembersCsv(out, session, CheckedAccounts(session, kind, ids));
            break;
    }
    // Without this call the destructor would close the file and a failed final flush would go
    // unnoticed.
    out.Close();
}

}  // namespace cv
