#include "console/models/imports/user_csv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/csv_cells.h"
#include "platform/exceptions.h"
#include "platform/utf8.h"
#include "support/scripted_requests.h"
#include "support/temp_folder.h"

namespace cv::user_csv_test {
namespace {

struct Directory {
    TCRVUserObjects users;
    TCRVGroupObjects groups;

    Directory() {
        const auto group = [&](std::string_view id, std::string_view name) {
            TCRVGroupObject& g = groups.Add();
            g.SetID(id);
            g.SetName(name);
        };
        group("G1", "Sales team");
        group("G2", "R&D, \"core\"");
        group("G3", "plain");
        TCRVUserObject& admin = users.Add();
        admin.SetID("ADMIN-ID");
        admin.SetName("admin");
        admin.SetServerRoles(srSuperAdmin);
        TCRVUserObject& jdoe = users.Add();
        jdoe.SetID("11111111-2222-3333-4444-555555555555");
        jdoe.SetName("jdoe");
        jdoe.SetDescription("line one\r\nline two; with \"quotes\"");
        jdoe.SetFullName("=HYPERLINK(\"x\")");
        jdoe.SetDepartment("-Ops");
        jdoe.SetEmail("jdoe@corp.example");
        jdoe.SetDisabled(true);
        jdoe.SetServerRoles(srLogReader);
        jdoe.SetTwoFactorMode(tfmTotp);
        jdoe.SetIP("10.0.0.1");
        jdoe.SetNeedVerifyIP(true);
        jdoe.SetSam("JDOE");
        jdoe.MemberOfGroups() = {"G1", "G2", "gone"};
        TCRVUserObject& ann = users.Add();
        ann.SetID("AAAAAAAA-2222-3333-4444-555555555555");
        ann.SetName("Ännchen Groß");
        ann.MemberOfGroups() = {"G3"};
    }

    std::vector<const TCRVUserObject*> All() const {
        std::vector<const TCRVUserObject*> all;
        for (const TCRVUserObject& user : users) {
            all.push_back(&user);
        }
        return all;
    }
};

std::string Utf16(std::string_view utf8, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    const auto unit = [&](char32_t u) {
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    for (const char32_t cp : DecodeUTF8Lossless(utf8)) {
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

TEST(UserCsv, ExportThenReadGivesTheAccountsBack) {
    const Directory d;
    const std::vector<const TCRVUserObject*> all = d.All();
    const std::string text = UserCsvText(all, d.groups);
    EXPECT_TRUE(text.starts_with(
        "name;uuid;objectid;disabled;mustChangePass;cannotChangePass;description;password;email;"
        "fullName;telephoneMobile;department;memberOf;authMode;distinguishedName;upn;serverRoles;"
        "twoFactorMode\r\n"));
    // The built-in administrator is never written; formulas are defused;
    // the description is one line; groups that are gone are left out.
    EXPECT_EQ(text.find("admin"), std::string::npos);
    EXPECT_NE(text.find("jdoe;11111111-2222-3333-4444-555555555555;;-1;0;0;"
                        "\"line one line two; with \"\"quotes\"\"\";;jdoe@corp.example;"
                        "\"'=HYPERLINK(\"\"x\"\")\";;'-Ops;"
                        "\"\"\"Sales team\"\",\"\"R&D, \"\"\"\"core\"\"\"\"\"\"\";0;;;32;2\r\n"),
              std::string::npos)
        << text;

    // The same file as a spreadsheet writes it for older Macintosh systems,
    // each line ended by a CR alone.
    std::string crOnly;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\n' || at == 0 || text[at - 1] != '\r') {
            crOnly += text[at];
        }
    }
    for (const std::string& bytes :
         {text, "\xEF\xBB\xBF" + text, Utf16(text, false), Utf16(text, true), crOnly}) {
        const std::vector<UserCsvRow> rows = ReadUsersCsv(bytes, d.users, d.groups);
        ASSERT_EQ(rows.size(), 2u);
        const TCRVUserObject& jdoe = *rows[0].user;
        EXPECT_TRUE(rows[0].exists);
        EXPECT_EQ(rows[0].line, 2u);
        EXPECT_EQ(jdoe.ID(), "11111111-2222-3333-4444-555555555555");
        EXPECT_EQ(jdoe.Description(), "line one line two; with \"quotes\"");
        EXPECT_EQ(jdoe.FullName(), "=HYPERLINK(\"x\")");
        EXPECT_EQ(jdoe.Department(), "-Ops");
        EXPECT_TRUE(jdoe.Disabled());
        EXPECT_EQ(jdoe.ServerRoles(), srLogReader);
        EXPECT_EQ(jdoe.TwoFactorMode(), tfmTotp);
        EXPECT_EQ(jdoe.MemberOfGroups(), (std::vector<std::string>{"G1", "G2"}));
        // What the file does not carry stays as the server has it.
        EXPECT_EQ(jdoe.IP(), "10.0.0.1");
        EXPECT_TRUE(jdoe.NeedVerifyIP());
        EXPECT_EQ(jdoe.Sam(), "JDOE");
        EXPECT_TRUE(rows[0].password.empty());
        EXPECT_EQ(rows[1].user->Name(), "Ännchen Groß");
        EXPECT_EQ(rows[1].user->MemberOfGroups(), (std::vector<std::string>{"G3"}));
    }
}

TEST(UserCsv, ReadRules) {
    const Directory d;
    const std::string text =
        "Name;UUID;Email;disabled;memberOf;serverRoles;password;unknown\r\n"
        "new1;;new1@x.example;yes;\"plain,nosuch\";$22;s3cret;zz\r\n"
        "\r\n"  // a blank line does not end the file
        "dup; 12345678-AAAA-BBBB-CCCC-1234567890AB ;first@x.example;1\r\n"
        "dup2;12345678-aaaa-bbbb-cccc-1234567890ab;;False;nosuch\r\n"
        "jdoe;0000-not-this-servers;;0x0\r\n"
        "admin;ADMIN-ID;;;;2\n";
    const std::vector<UserCsvRow> rows = ReadUsersCsv(text, d.users, d.groups);
    ASSERT_EQ(rows.size(), 4u);

    EXPECT_FALSE(rows[0].exists);
    EXPECT_EQ(rows[0].user->ID().size(), 36u);  // a new id
    EXPECT_FALSE(rows[0].user->Disabled());     // "yes" reads as nothing
    // A group name that is no group's refuses the row rather than vanish.
    EXPECT_TRUE(rows[0].user->MemberOfGroups().empty());
    EXPECT_NE(rows[0].refusal.find("\"nosuch\""), std::string::npos) << rows[0].refusal;
    EXPECT_EQ(rows[0].user->ServerRoles(), 0x22u);
    EXPECT_EQ(std::string(rows[0].password.begin(), rows[0].password.end()), "s3cret");

    // One uuid, one account: the later line wins, blanks around it dropped.
    EXPECT_EQ(rows[1].user->ID(), "12345678-AAAA-BBBB-CCCC-1234567890AB");
    EXPECT_EQ(rows[1].line, 4u);
    EXPECT_EQ(rows[1].user->Name(), "dup2");
    EXPECT_EQ(rows[1].user->Email(), "first@x.example");
    EXPECT_FALSE(rows[1].user->Disabled());
    EXPECT_TRUE(rows[1].user->MemberOfGroups().empty());

    // An id another server made: the account of that name is updated.
    EXPECT_TRUE(rows[2].exists);
    EXPECT_EQ(rows[2].user->ID(), "11111111-2222-3333-4444-555555555555");
    EXPECT_FALSE(rows[2].user->Disabled());

    // The built-in administrator stays marked whatever roles the file gives.
    EXPECT_TRUE(rows[3].builtInAdmin);

    const auto fails = [&](const std::string& bad, std::string_view says) {
        try {
            ReadUsersCsv(bad, d.users, d.groups);
            ADD_FAILURE() << "read " << bad;
        } catch (const Exception& error) {
            EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
        }
    };
    fails("", "first line");
    fails("\r\nname;uuid\r\n", "first line");
    fails("name;uuid\r\nok;\r\njust one field\r\n", "Line 3 has a single field");
    fails("name;uuid\r\n" + std::string(kMaxUserCsvLineBytes + 1, 'x') + ";y\r\n", "Line 2");

    // A group named many times is one membership; a cell may name only so
    // many groups.
    std::string names;
    for (std::size_t i = 0; i < kMaxUserCsvGroupNames; ++i) {
        names += i % 2 == 0 ? "plain," : "\"Sales team\",";
    }
    const std::vector<UserCsvRow> many = ReadUsersCsv(
        "name;uuid;memberOf\r\nx;;" + CsvQuote(names, ";") + "\r\n", d.users, d.groups);
    ASSERT_EQ(many.size(), 1u);
    EXPECT_EQ(many[0].user->MemberOfGroups(), (std::vector<std::string>{"G1", "G3"}));
    fails("name;uuid;memberOf\r\nok;\r\nx;;" + CsvQuote(names + "plain", ";") + "\r\n",
          "Line 3 names more than 1,024 groups");
}

// The first two columns are read by place; a file whose second column is
// not the uuid would have its passwords or descriptions taken as ids.
TEST(UserCsv, OnlyAFileWhoseSecondColumnIsTheUuidIsRead) {
    const Directory d;
    struct Case {
        std::string header;
        bool read;
    };
    const Case cases[] = {
        {std::string(kUserCsvColumns[0]) + ";" + std::string(kUserCsvColumns[1]) + ";email", true},
        {" Name ;\" UUID \";email", true},
        {"login;uuid;email", true},
        {"name;password;fullName;memberOf;authMode", false},
        {"name;description;uuid", false},
        {"uuid;name;email", false},
        {"name", false},
        {"name,uuid,email", false},
        {"name;;uuid", false},
    };
    const std::string body = "newbie;s3cret;x@corp.example\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string text = c.header + "\r\n" + body;
        if (c.read) {
            const std::vector<UserCsvRow> rows = ReadUsersCsv(text, d.users, d.groups);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].user->Name(), "newbie");
            EXPECT_EQ(rows[0].user->ID(), "s3cret");
            continue;
        }
        try {
            const std::vector<UserCsvRow> rows = ReadUsersCsv(text, d.users, d.groups);
            ADD_FAILURE() << "read " << rows.size() << " accounts";
        } catch (const Exception& error) {
            EXPECT_NE(std::string(error.what()).find("\"name\" and \"uuid\""), std::string::npos)
                << error.what();
        }
    }
}

// The server refuses a new account without a sign-in kind.
TEST(UserCsv, ANewAccountGivenAPasswordSignsInByIt) {
    const Directory d;
    const std::string text =
        "name;uuid;password;authMode\r\n"
        "newbie;;pa55word;\r\n"
        "domain;;pa55word;2\r\n"
        "later;L-1;pa55word;\r\n"
        "later;L-1;;2\r\n"
        "nopass;;;\r\n"
        "jdoe;11111111-2222-3333-4444-555555555555;pa55word;\r\n";
    const std::vector<UserCsvRow> rows = ReadUsersCsv(text, d.users, d.groups);
    ASSERT_EQ(rows.size(), 5u);
    const std::uint32_t expected[] = {amPassword, amWindows, amWindows, 0, 0};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].user->AuthMode(), expected[i]) << rows[i].user->Name();
    }
}

// Which account a row is, which groups its memberOf cell names, and which
// rows are refused before anything is sent, against accounts and groups
// whose names resemble the file's.
TEST(UserCsv, RowsNameAccountsAndGroupsByTheirOwnNamesOnly) {
    TCRVUserObjects users;
    TCRVGroupObjects groups;
    for (const auto& [id, name] : {std::pair{"G-IT", "IT"},
                                   {"G-SALES", "Sales Team"},
                                   {"G-PLAIN", "plain"},
                                   {"G-TWO", "Two"},
                                   {"G-two", "TWO"}}) {
        TCRVGroupObject& group = groups.Add();
        group.SetID(id);
        group.SetName(name);
    }
    for (const auto& [id, name] : {std::pair{"IAN-ID", "Ian"}, {"CEO-ID", "ceo"}}) {
        TCRVUserObject& user = users.Add();
        user.SetID(id);
        user.SetName(name);
        user.SetAuthMode(amPassword);
        user.MemberOfGroups() = {"G-IT", "G-SALES", "gone"};
    }
    const std::vector<std::string> held = {"G-IT", "G-SALES", "gone"};
    const std::vector<std::string> ianGroups = {"G-IT", "G-SALES"};
    const struct {
        std::string line;
        std::string id;  // the existing account's, or empty for a new one
        std::vector<std::string> memberOf;
        std::string refusal;  // part of it, or empty for a row to send
    } cases[] = {
        // Resembling names in one script are other accounts.
        {"Lan;;pw;", "", {}, ""},
        {"IAN;;;", "IAN-ID", held, ""},
        {"\uFF29\uFF41\uFF4E;;;", "IAN-ID", held, ""},  // fullwidth
        {"Lan;;pw;IT", "", {"G-IT"}, ""},
        // A name in another script that passes for an account's.
        {"\u0441\u0435\u043E;;pw;", "", {}, "passes for that of the existing account \"ceo\""},
        // Groups are added, never taken away; gone ones go.
        {"Ian;IAN-ID;;plain", "IAN-ID", {"G-IT", "G-PLAIN", "G-SALES"}, ""},
        {"Ian;;;" + CsvQuote("\"Sales Team\",it", ";"), "IAN-ID", ianGroups, ""},
        // A name that is no one group's refuses the row, naming it.
        {"Ian;;;LT", "IAN-ID", held, "names \"LT\""},
        {"Ian;;;plain,nosuch", "IAN-ID", held, "names \"nosuch\""},
        {"Ian;;;Sales Team", "IAN-ID", held, "names \"Sales\""},
        {"Ian;;;two", "IAN-ID", held, "names \"two\""},
        {"newbie;;pw;" + CsvQuote("\"Sales Team\",nosuch", ";"), "", {}, "names \"nosuch\""},
        {"newbie;;pw;" + CsvQuote("\"Sales Team\",TWO", ";"), "", {"G-SALES", "G-two"}, ""},
        // A new account must be able to sign in.
        {"nopass;;;", "", {}, "needs a password or a sign-in kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = "name;uuid;password;memberOf\r\n" + c.line + "\r\n";
        std::vector<UserCsvRow> rows = ReadUsersCsv(text, users, groups);
        ASSERT_EQ(rows.size(), 1u);
        const UserCsvRow& row = rows[0];
        EXPECT_EQ(row.exists, !c.id.empty());
        if (!c.id.empty()) {
            EXPECT_EQ(row.user->ID(), c.id);
        }
        EXPECT_EQ(row.user->MemberOfGroups(), c.memberOf);
        if (c.refusal.empty()) {
            EXPECT_EQ(row.refusal, "");
            EXPECT_EQ(row.status, "");
        } else {
            EXPECT_NE(row.refusal.find(c.refusal), std::string::npos) << row.refusal;
            EXPECT_EQ(row.status, "Line 2: " + row.refusal);
        }

        // Nothing is sent for a refused row; the others go as read.
        ConsoleSession session;
        test::ScriptedRequests script(&session);
        test::ScriptedAccountRequests requests(script);
        test::RecordingWaitDialog wait(session);
        const UserImportResult result = ImportUsersCsv(rows, session, requests, wait);
        if (c.refusal.empty()) {
            EXPECT_EQ(script.Lines().size(), 1u);
            EXPECT_TRUE(result.failures.empty());
        } else {
            EXPECT_TRUE(script.Lines().empty());
            ASSERT_EQ(result.failures.size(), 1u);
            EXPECT_EQ(result.failures[0], "Line 2 (" + row.user->Name() + "): " + row.refusal);
            EXPECT_EQ(result.added + result.updated, 0u);
        }
    }

    // A file separated by commas is told so; unknown columns are named.
    try {
        ReadUsersCsv("name,uuid,password\r\nx,,pw\r\n", users, groups);
        ADD_FAILURE() << "read";
    } catch (const Exception& error) {
        EXPECT_NE(std::string(error.what()).find("has no \";\" between its columns"),
                  std::string::npos)
            << error.what();
    }
    std::vector<std::string> unknown;
    ReadUsersCsv("name;uuid;passwd;e-mail;email; ;memberOf\r\nx;;a;b;c;;\r\n", users, groups,
                 nullptr, &unknown);
    EXPECT_EQ(unknown, (std::vector<std::string>{"passwd", "e-mail"}));
}

TEST(CsvReader, LinesEndAtLfCrOrCrLfOutsideQuotes) {
    CsvReader reader("a;\"x\ry\r\nz\"\rb\r\nc\n\rd;\"e\"\r", ';', 100);
    std::vector<std::pair<std::size_t, std::vector<std::string>>> records;
    while (reader.Next()) {
        std::vector<std::string> fields;
        for (std::size_t i = 0; i < reader.FieldCount(); ++i) {
            fields.emplace_back(reader.Field(i));
        }
        records.emplace_back(reader.Line(), std::move(fields));
    }
    const std::vector<std::pair<std::size_t, std::vector<std::string>>> expected = {
        {1, {"a", "x\ry\r\nz"}}, {4, {"b"}}, {5, {"c"}}, {6, {""}}, {7, {"d", "e"}}};
    EXPECT_EQ(records, expected);
}

TEST(UserCsv, AMalformedLineIsNamedAndNothingIsRead) {
    const Directory d;
    struct Case {
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        // A quote inside a field; the lines after it are not one account.
        {"name;uuid;email\r\nann;;a@x\r\nbo\"b;;b@x\r\ncid;;c@x\r\ndan;;d@x\r\n", "Line 3 "},
        // A quote that opens a field and never closes.
        {"name;uuid;email\r\nann;;a@x\r\n\"bob;;b@x\r\ncid;;c@x\r\n", "Line 3 "},
        // ... or closes at a later stray quote, with text after it.
        {"name;uuid;fullName\r\nann;;a\r\n\"bob;;b\r\ncid;;\"c\"\r\n", "Line 3 "},
        {"name;uuid\r\n\"ann\"x;\r\n", "Line 2 "},
        // A value over two lines is fine; lines are counted as in an editor.
        {"name;uuid;fullName\r\nann;;\"two\nlines\"\r\nb\"ob;;\r\n", "Line 4 "},
        {"name;uuid;fullName\r\nann;;\"" + std::string(kMaxUserCsvLineBytes, 'x') + "\"\r\n",
         "Line 2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        try {
            const auto rows = ReadUsersCsv(c.text, d.users, d.groups);
            ADD_FAILURE() << "read " << rows.size() << " accounts";
        } catch (const Exception& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.line)) << error.what();
        }
    }
}

TEST(UserCsv, AnExportReadsBackAsTheSameAccounts) {
    const std::string_view values[] = {
        "'=already",  "'",          "''x",        " lead", "trail ",     "  ",
        "\ttab",      "semi;colon", "say \"hi\"", "\"",    "=1+2",       "-1",
        "two\nlines", "cr\r\nlf",   "ïß €",       "@at",   "a\"\"b;\"c", "\r",
    };
    for (const std::string_view value : values) {
        SCOPED_TRACE(testing::PrintToString(std::string(value)));
        TCRVUserObjects users;
        const TCRVGroupObjects groups;
        TCRVUserObject& user = users.Add();
        user.SetID("11111111-2222-3333-4444-555555555555");
        user.SetName(value);
        user.SetFullName(value);
        user.SetDepartment(value);
        user.SetEmail(value);
        user.SetUpn(value);
        const TCRVUserObject* const one[] = {&user};
        const std::string text = UserCsvText(one, groups);
        // Read back on the same server, and on one that has no such account.
        const TCRVUserObjects none;
        for (const TCRVUserObjects* existing : {&std::as_const(users), &none}) {
            const std::vector<UserCsvRow> rows = ReadUsersCsv(text, *existing, groups);
            ASSERT_EQ(rows.size(), 1u) << text;
            const TCRVUserObject& back = *rows[0].user;
            EXPECT_EQ(back.ID(), user.ID());
            EXPECT_EQ(back.Name(), value);
            EXPECT_EQ(back.FullName(), value);
            EXPECT_EQ(back.Department(), value);
            EXPECT_EQ(back.Email(), value);
            EXPECT_EQ(back.Upn(), value);
        }
    }
}

// The process's peak resident memory is reset, then read after the call.
std::size_t PeakGrowthKb(const std::function<void()>& call) {
    const auto status = [](std::string_view key) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with(key)) {
                return static_cast<std::size_t>(std::stoul(line.substr(key.size())));
            }
        }
        ADD_FAILURE() << "no " << key;
        return std::size_t{0};
    };
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const std::size_t before = status("VmRSS:");
    EXPECT_LE(status("VmHWM:"), before + 1024) << "the peak was not reset";
    call();
    return status("VmHWM:") - before;
}

TEST(UserCsv, MemoryStaysNearTheFileSize) {
    const Directory d;
    // Blank lines are passed over without a trace of each.
    std::string blank = "name;uuid\r\n";
    blank.reserve(24 << 20);
    while (blank.size() + 2 <= blank.capacity()) {
        blank += "\r\n";
    }
    std::size_t rows = 1;
    const std::size_t growth =
        PeakGrowthKb([&] { rows = ReadUsersCsv(blank, d.users, d.groups).size(); });
    EXPECT_EQ(rows, 0u);
    // The reader's own copy of the text, and some room for the allocator.
    EXPECT_LT(growth, 3 * (blank.size() >> 10)) << growth << " KiB";

    // Each account takes far more than its line: a file of tiny lines is
    // refused past a count, before it takes gigabytes.
    std::string many = "name;uuid\r\n";
    for (std::size_t i = 0; i <= kMaxUserCsvAccounts; ++i) {
        many += "u" + std::to_string(i) + ";\r\n";
    }
    try {
        ReadUsersCsv(many, d.users, d.groups);
        ADD_FAILURE() << "read";
    } catch (const Exception& error) {
        EXPECT_NE(std::string(error.what()).find("100000"), std::string::npos) << error.what();
    }
}

// A large file is read under the wait box: the bar moves and Cancel stops it.
TEST(UserCsv, ReadingShowsProgressAndCanBeCancelled) {
    const Directory d;
    std::string text = "name;uuid;email\r\n";
    for (int i = 0; i < 20'000; ++i) {
        text += "u" + std::to_string(i) + ";;" + std::string(50, ';') + "\r\n";
    }
    ConsoleSession session;
    test::RecordingWaitDialog wait(session);
    EXPECT_EQ(ReadUsersCsv(text, d.users, d.groups, &wait).size(), 20'000u);
    EXPECT_EQ(wait.calls.front(), "show");
    EXPECT_GT(wait.calls.size(), 4u);
    EXPECT_EQ(wait.calls.back(), "hide");

    test::RecordingWaitDialog cancelling(session);
    cancelling.CancelAtUpdate(2);
    EXPECT_THROW(ReadUsersCsv(text, d.users, d.groups, &cancelling), EAbort);
    EXPECT_EQ(cancelling.calls.back(), "hide");
}

// Cancel is looked at by the clock, not only every so many rows: a short
// file of slow rows answers it too.
TEST(UserCsv, CancelIsAnsweredInAShortFile) {
    const Directory d;
    std::string text = "name;uuid;memberOf\r\n";
    for (int i = 0; i < 100; ++i) {
        text += "u" + std::to_string(i) + ";;plain\r\n";
    }
    ConsoleSession session;
    test::RecordingWaitDialog cancelling(session);
    cancelling.CancelAtUpdate(1);
    EXPECT_THROW(ReadUsersCsv(text, d.users, d.groups, &cancelling), EAbort);
    EXPECT_EQ(cancelling.calls.back(), "hide");
}

TEST(UserCsv, ImportSendsEachAccountAndGoesOnAfterARefusal) {
    const Directory d;
    const std::string text =
        "name;uuid;password;serverRoles\r\n"
        "taken;;s3cret;\r\n"
        "jdoe;11111111-2222-3333-4444-555555555555;;\r\n"
        "newbie;;pa55word;\r\n"
        "admin;ADMIN-ID;;2\r\n"
        "sneaky;;;1\r\n";
    std::vector<UserCsvRow> rows = ReadUsersCsv(text, d.users, d.groups);
    ConsoleSession session;
    session.options.AutoCreatePrivateDB = true;
    test::ScriptedRequests script(&session);
    script.FailCall(1, "The user already exists.");
    test::ScriptedAccountRequests requests(script);
    test::RecordingWaitDialog wait(session);
    const UserImportResult result = ImportUsersCsv(rows, session, requests, wait);
    EXPECT_EQ(result.added, 1u);
    EXPECT_EQ(result.updated, 1u);
    EXPECT_EQ(result.skipped, 2u);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0], "Line 2 (taken): The user already exists.");
    EXPECT_EQ(rows[0].status, "The user already exists.");
    EXPECT_EQ(rows[3].status, "Skipped: the built-in administrator is not imported");
    // No list is read amid the batch; the batch has ended when it returns.
    EXPECT_EQ(
        script.Lines(),
        (std::vector<std::string>{
            "AddUser taken", "ModifyUser 11111111-2222-3333-4444-555555555555", "AddUser newbie"}));
    EXPECT_EQ(script.sent()[1].batch, 1);
    EXPECT_EQ(session.refreshTag, 0);
    EXPECT_EQ(wait.calls.front(), "show");
    EXPECT_EQ(wait.calls[1], "update Importing user \"taken\" 0/5");
    EXPECT_EQ(wait.calls.back(), "hide");

    // An update without a password carries no secret, so the server keeps
    // the stored one; the restriction the file does not name goes along.
    const std::string& modify = script.sent()[1].data;
    EXPECT_TRUE(modify.starts_with("<ROZazavaInfo"));
    EXPECT_EQ(modify.find("PassHash"), std::string::npos);
    EXPECT_EQ(modify.find("Password="), std::string::npos);
    EXPECT_NE(modify.find("IP=\"10.0.0.1\""), std::string::npos);

    // A new password goes with its hash.
    pugi::xml_document added;
    ASSERT_TRUE(added.load_string(script.sent()[2].data.c_str()));
    const pugi::xml_node root = added.child("ROZazavaInfo");
    EXPECT_STREQ(root.attribute("PassHash").value(), PassHashOf("pa55word").c_str());
    TCRVUserObject sent;
    sent.LoadFromXML(root);
    EXPECT_EQ(sent.GetPassword(), "pa55word");

    // Cancel during the second row's update: the first was sent, no other.
    test::ScriptedRequests more(&session);
    test::ScriptedAccountRequests moreRequests(more);
    test::RecordingWaitDialog cancelling(session);
    cancelling.CancelAtUpdate(2);
    EXPECT_TRUE(ImportUsersCsv(rows, session, moreRequests, cancelling).cancelled);
    EXPECT_EQ(more.Lines(), (std::vector<std::string>{"AddUser taken"}));
}

TEST(UserCsv, FilesOnDisk) {
    const test::TempFolder folder("cv_usercsv");
    const Directory d;
    const std::vector<const TCRVUserObject*> all = d.All();
    EXPECT_EQ(ExportUsersCsv(all, d.groups, folder / "users.csv"), 2u);
    EXPECT_EQ(LoadUsersCsv(folder / "users.csv", d.users, d.groups).size(), 2u);
    EXPECT_THROW(LoadUsersCsv(folder / "none.csv", d.users, d.groups), Exception);
    EXPECT_THROW(ExportUsersCsv(all, d.groups, folder / "no" / "users.csv"), Exception);
}

// The notice counts the accounts written, the built-in administrator left
// out, in the plural form the number takes in each language.
TEST(UserCsv, TheExportNoticeCountsWhatWasWritten) {
    const test::TempFolder folder("cv_usercsv_count");
    const Directory d;
    const std::vector<const TCRVUserObject*> all = d.All();
    const std::vector<const TCRVUserObject*> adminOnly = {all[0]};
    const std::vector<const TCRVUserObject*> one = {all[0], all[1]};
    EXPECT_EQ(ExportUsersCsv(all, d.groups, folder / "all.csv"), 2u);
    EXPECT_EQ(ExportUsersCsv(adminOnly, d.groups, folder / "none.csv"), 0u);
    EXPECT_EQ(ExportUsersCsv(one, d.groups, folder / "one.csv"), 1u);

    struct Case {
        TextLanguage language;
        std::size_t count;
        std::string_view notice;
    };
    const Case cases[] = {
        {TextLanguage::English, 0, "0 users exported to u.csv."},
        {TextLanguage::English, 1, "1 user exported to u.csv."},
        {TextLanguage::English, 4, "4 users exported to u.csv."},
        {TextLanguage::German, 1, "1 Benutzer nach u.csv exportiert."},
        {TextLanguage::French, 0, "0 utilisateur exporté dans u.csv."},
        {TextLanguage::French, 1, "1 utilisateur exporté dans u.csv."},
        {TextLanguage::French, 2, "2 utilisateurs exportés dans u.csv."},
        {TextLanguage::Spanish, 1, "1 usuario exportado a u.csv."},
        {TextLanguage::Spanish, 3, "3 usuarios exportados a u.csv."},
        {TextLanguage::Dutch, 1, "1 gebruiker geëxporteerd naar u.csv."},
        {TextLanguage::Dutch, 2, "2 gebruikers geëxporteerd naar u.csv."},
    };
    for (const Case& c : cases) {
        SetConsoleLanguage(c.language);
        EXPECT_EQ(UsersExportedNotice(c.count, "u.csv"), c.notice);
    }
    SetConsoleLanguage(TextLanguage::English);
}

}  // namespace
}  // namespace cv::user_csv_test
