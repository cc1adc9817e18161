// Deleting, trashing and moving entries against the running program: the
// per-id answer of a list request, the rights each request takes, and what
// the other clients of the database are told.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/wire/request_codes.h"
#include "platform/syserror.h"
#include "server/core/dispatcher.h"
#include "server/store/commit/database_storage.h"
#include "server/store/store_paths.h"
#include "service/service_program.h"
#include "support/hosted_database.h"
#include "support/smtp_sink.h"
#include "support/test_client.h"

namespace cv::entry_tree_e2e_test {
namespace {

// SetUp stores the hash of this one password for all three accounts, and SignedIn sends the text
// itself.
constexpr std::string_view kPassword = "Correct horse 7";
// Names the hosted database object, its folder on disk and, by default, the text of a request made
// through Ask; the three have to agree for a request to reach the entries built in SetUp.
constexpr const char* kDatabase = "Team.crvx";

// The database:  Shared { Mail, Sub { Deep } }, E0..E11.
// owner: everything on the database and sharing; editor: everything but
// delete and sharing;
// reader: open and read.
class TreeProgram : public ServiceProgram {
  protected:
    // Builds the settings and the pass file on disk and starts the program last, as it works from
    // those files. The order inside matters too: the user ids must be known before rights are
    // given, and the fingerprints before the seal's item line is written.
    void SetUp() override {
        PrepareBase("InitialAdminPassword=Adm1n-Initial-Pass\nLockEntryTimeout=5\n");
        fs::create_directories(folder_ / "Data");
        TCRVServerSettingsStorage storage;
        storage.SupportAndroid = false;
        storage.SMTPSettings().SetSMTPServer("127.0.0.1");
        // The sink is a member, so it exists before SetUp runs and its port can go into the
        // settings.
        storage.SMTPSettings().SetSMTPPort(sink_.Port());
        storage.SMTPSettings().SetSenderEMail("server@corp.example");
        for (const char* name : {"owner", "editor", "reader"}) {
            TCRVUserObject& user = storage.Users().Add();
            user.SetName(name);
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(amPassword);
            // Rights, seals and the JSON of permissions refer to users by id, not by name, so each
            // id is kept under the account's name.
            ids_[name] = user.ID();
        }
        storage.Users().FindByName("owner")->SetEmail("owner@corp.example");
        // An address without an at sign is no address.
        storage.Users().FindByName("editor")->SetEmail("editor.corp.example");
        TPassFile db;
        // Adds an entry or folder and records its fingerprint, the key requests use for it, under
        // its name. Names must therefore be unique over the whole tree, or a later item would
        // replace the fingerprint of an earlier one. The returned pointer lets the caller add
        // children.
        const auto item = [&](TInfo2Items& items, const std::string& name, bool group) {
            TInfo2Item& entry = items.Add();
            entry.ID = name;
            entry.IsGroup = group;
            print_[name] = entry.FingerPrint;
            return &entry;
        };
        // The pointers to Shared and Sub are last used before anything more is added beside them,
        // so the tree does not depend on whether adding an item moves its siblings.
        TInfo2Item* shared = item(db.Passwords(), "Shared", true);
        item(shared->SubItems(), "Mail", false);
        TInfo2Item* sub = item(shared->SubItems(), "Sub", true);
        item(sub->SubItems(), "Deep", false);
        for (int i = 0; i < 12; ++i) {
            item(db.Passwords(), "E" + std::to_string(i), false);
        }
        db.Loaded();
        // The same key goes into the hosted database's record and into the saved pass file; with
        // two different keys the record would not fit the file.
        const TKey256 key = test::SteppedKey(3, 5);
        auto fileObj = test::HostedDatabase(kDatabase, key);
        // Gives a user rights on the whole database: only Attr is set, with no item lines. The
        // user must already be in ids_.
        const auto permit = [&](const char* user, std::uint32_t attr) {
            TCRVAccessRights& p = fileObj->AccessUsers().Add();
            p.UserID = ids_[user];
            p.Attr = attr;
        };
        permit("owner", arOpenDatabase | arRead | arModify | arInsert | arDelete | arShare);
        permit("editor", arOpenDatabase | arRead | arModify | arInsert);
        permit("reader", arOpenDatabase | arRead);
        // The reader's seal on E11, issued by the owner, approved by the editor.
        TCRVAccessRights& seal = fileObj->AccessUsers().Add();
        seal.UserID = ids_["reader"];
        // The seal itself grants nothing on the database as a whole; what it covers stands in the
        // item line below.
        seal.Attr = 0;
        seal.Issuer = ids_["owner"];
        seal.SealStatus = ssSealed;
        // An item line is the entry's fingerprint, an equals sign and the rights as one decimal
        // number, here the sum of the open and read flags.
        seal.ItemAllowRights = {print_["E11"] + "=" + std::to_string(arOpenDatabase | arRead)};
        seal.Approvers = {ids_["editor"]};
        // Requests on the sealed entry name their target as this id, an equals sign and the
        // fingerprint of E11.
        sealId_ = seal.ID;
        databaseId_ = fileObj->ID();
        storage.FileObjects().Append(fileObj);
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
        // The folder comes from the same path function the store declares, and the file in it has
        // a fixed name, so the database is told apart by its folder alone.
        const fs::path dbFolder = DatabaseFolder(folder_ / "Data" / "DB", kDatabase);
        fs::create_directories(dbFolder);
        SavePassFileToFile(dbFolder / kDatabaseFileName, key, db);

        StartAndWait();
    }

    std::unique_ptr<test::TestClient> SignedIn(const char* user, const char* source) {
        auto client = std::make_unique<test::TestClient>(port_, 5s, source);
        EXPECT_EQ(client->Exchange(test::LoginRequest(rqLoginWindows, user, kPassword)).dwResult,
                  rcOK)
            << user;
        return client;
    }

    // Takes the text last so that it can default to the database name, while RequestPacket wants
    // it before the data. Permission requests pass databaseId_ there instead.
    static TCSDataPacket Ask(test::TestClient& client, std::uint32_t code, std::string_view data,
                             std::string_view data2, std::string_view text = kDatabase) {
        return client.Exchange(test::RequestPacket(code, text, data, data2));
    }

    // Both maps are read with the index operator, which adds an empty string for an unknown name;
    // a misspelt name thus sends an empty id instead of stopping the test.
    std::map<std::string, std::string> ids_;
    std::map<std::string, std::string> print_;
    std::string databaseId_;
    std::string sealId_;
    // Each test gets its own fixture and so its own sink, which lets messages be counted from
    // zero.
    test::SmtpSink sink_;
};

// Runs one table of requests over three open sessions and compares each reply with the expected
// text. The rows share one database, so moving or removing a row can change the outcome of those
// after it.
TEST_F(TreeProgram, RightsOfEachRequest) {
    auto owner = SignedIn("owner", "127.0.0.2");
    auto editor = SignedIn("editor", "127.0.0.3");
    auto reader = SignedIn("reader", "127.0.0.4");
    std::map<std::string, test::TestClient*> clients{
        {"owner", owner.get()}, {"editor", editor.get()}, {"reader", reader.get()}};
    const std::string denied = SysErrorMessage(5);
    const std::string ok = "OK";
    // For deletes, data is the reason and data2 the target; for a rename, the new name and the
    // folder; for a move, the destination and the item moved, an empty destination being the top
    // level. So the owner's first move puts Shared into its own child Sub, and the second puts
    // Mail into Shared, where it already is; both are refused. The editor's lock on Deep then
    // stops the owner from deleting Deep and also Sub around it, yet E0 can still be moved into
    // Sub.
    struct Row {
        const char* account;
        std::uint32_t code;
        std::string data;
        std::string data2;
        std::string expected;
    };
    // In order: later rows see what earlier ones did.
    const Row rows[] = {
        {"reader", rqRenameFolder, "New", print_["Shared"], denied},
        {"editor", rqDeleteEntry, "why", print_["E0"], denied},
        {"editor", rqDeleteFolder, "why", print_["Sub"], denied},
        {"editor", rqMoveEntry, print_["Shared"], print_["E0"], denied},
        {"owner", rqDeleteEntry, "why", print_["Shared"], SysErrorMessage(22)},
        {"owner", rqMoveEntry, print_["Sub"], print_["Shared"], SysErrorMessage(1003)},
        {"owner", rqMoveEntry, print_["Shared"], print_["Mail"], SysErrorMessage(1003)},
        {"editor", rqLockEntry, "edit", print_["Deep"], ok},
        {"owner", rqDeleteFolder, "why", print_["Sub"],
         "The object is in use or locked by another user."},
        {"owner", rqDeleteEntry, "why", print_["Deep"],
         "Password entry locked by user \"editor\" [127.0.0.3]."},
        {"editor", rqRenameFolder, "Common", print_["Shared"], ok},
        {"owner", rqMoveEntry, print_["Sub"], print_["E0"], ok},
        {"owner", rqMoveEntry, "", print_["Mail"], ok},
        {"owner", rqDeleteEntry, "why", print_["E1"], ok},
        {"owner", rqRestoreFromTrash, "not empty", print_["E2"], SysErrorMessage(24)},
    };
    for (const Row& row : rows) {
        const std::string what = std::string(row.account) + " " + RequestCodeText(row.code);
        const TCSDataPacket reply = Ask(*clients[row.account], row.code, row.data, row.data2);
        EXPECT_EQ(reply.dwRequestType, row.code) << what;
        // The word OK only marks a row that should succeed; the reply's text is compared just for
        // refusals.
        if (row.expected == ok) {
            EXPECT_EQ(reply.dwResult, rcOK) << what << ": " << reply.GetText();
        } else {
            EXPECT_EQ(reply.dwResult, rcError) << what;
            EXPECT_EQ(reply.GetText(), row.expected) << what;
        }
    }
}

TEST_F(TreeProgram, ListRequestsAnswerPerIdAndTellTheOthers) {
    auto owner = SignedIn("owner", "127.0.0.2");
    auto reader = SignedIn("reader", "127.0.0.4");
    // The reader must have the database before the owner changes it, as the notices read below
    // arrive on this session.
    ASSERT_EQ(Ask(*reader, rqDownloadDatabase, "", "").dwResult, rcOK);

    // Well formed as an id, but no entry of the database has it.
    const std::string bad = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    std::string ids;
    std::string expected;
    // The request holds twelve lines, with the unknown id in the place of E7; the expected list
    // holds the other eleven in the same order. E7 itself is never named and stays.
    for (int i = 0; i < 12; ++i) {
        const std::string id = i == 7 ? bad : print_["E" + std::to_string(i)];
        ids += id + "\r\n";
        expected += i == 7 ? "" : id + "\r\n";
    }
    const TCSDataPacket reply = Ask(*owner, rqDeleteEntries, "tidy", ids);
    // One failing id does not fail the request. Failures come back in data as id, equals sign and
    // message, and the ids that were done in data2, each with its line break.
    EXPECT_EQ(reply.dwResult, rcOK);
    EXPECT_EQ(reply.GetDataText(), bad + "=" + SysErrorMessage(1761));
    EXPECT_EQ(reply.GetData2Text(), expected);
    // The other client is told only what was really deleted, so the unknown id must not appear
    // here.
    const auto pushed = reader->Receive();
    ASSERT_TRUE(pushed.has_value());
    EXPECT_EQ(pushed->dwRequestType, rqDeleteEntries);
    EXPECT_EQ(pushed->GetData2Text(), expected);
    // The deleted ones are gone: deleting them again fails each.
    const TCSDataPacket again = Ask(*owner, rqDeleteEntries, "tidy", expected);
    EXPECT_EQ(again.dwResult, rcOK);
    // With nothing deleted there must be no notice either: the next packet the reader takes has to
    // be the one about Mail.
    EXPECT_TRUE(again.GetData2Text().empty());

    // A move to the recycle bin is told twice: as a deletion, then as itself.
    const std::string mail = print_["Mail"] + "\r\n";
    const TCSDataPacket trashed = Ask(*owner, rqMoveToTrash, "tidy", mail);
    EXPECT_EQ(trashed.dwResult, rcOK);
    EXPECT_EQ(trashed.GetData2Text(), mail);
    // The order is part of the check, since the two notices are read one after the other from the
    // same connection.
    for (const std::uint32_t code : {rqDeleteEntries, rqMoveToTrash}) {
        const auto told = reader->Receive();
        ASSERT_TRUE(told.has_value());
        EXPECT_EQ(told->dwRequestType, code);
        EXPECT_EQ(told->GetData2Text(), mail);
    }
    // The entry is found in the bin by the fingerprint it had before. The data must be empty here;
    // the rights test has a restore refused for carrying text in it.
    const TCSDataPacket restored = Ask(*owner, rqRestoreFromTrash, "", mail);
    EXPECT_EQ(restored.dwResult, rcOK);
    EXPECT_EQ(restored.GetData2Text(), mail);
    EXPECT_TRUE(restored.GetDataText().empty());
}

// Sharing entries as a user that is no administrator: item lines only, what
// the sharer holds and no more, the issuer is always the sharer.
TEST_F(TreeProgram, PlainUsersShareEntriesButNeverRaiseRights) {
    auto owner = SignedIn("owner", "127.0.0.2");
    auto editor = SignedIn("editor", "127.0.0.3");
    const std::string denied = SysErrorMessage(5);
    // The extra members are appended as they are, so they must start with a comma or be empty.
    const auto json = [&](const std::string& user, const std::string& extra) {
        return "{\"UserId\":\"" + ids_[user] + "\"" + extra + "}";
    };
    const std::string e0 = "\"ItemAllowRights\":[\"" + print_["E0"] + "=1\"]";
    // Without an id this adds a permission; with one it modifies that permission.
    const auto save = [&](test::TestClient& client, const std::string& body,
                          const std::string& id = {}) {
        return Ask(client, id.empty() ? rqAddPermission : rqModifyPermission, id, body,
                   databaseId_);
    };
    // Each of the owner's JSON bodies goes beyond plain item sharing in one point: rights on the
    // whole database, a denial, a seal status, approvers, or an item right the owner may not pass
    // on. Where the valid E0 line is added, the refusal cannot come from a lack of item lines. The
    // editor's body is in order, but the editor may not share.
    const struct {
        const char* account;
        std::string body;
        std::string expected;
    } refused[] = {
        {"owner", json("owner", ",\"Attr\":\"4294967295\""), denied},
        {"owner", json("editor", ",\"Attr\":\"4096\"," + e0), denied},
        {"owner", json("editor", ",\"AttrDeny\":\"1\""), denied},
        {"owner", json("editor", ",\"SealStatus\":\"3\"," + e0), denied},
        {"owner", json("editor", ",\"Approvers\":[\"" + ids_["owner"] + "\"]," + e0), denied},
        {"owner", json("editor", ",\"ItemAllowRights\":[\"" + print_["E0"] + "=262144\"]"), denied},
        {"owner", json("editor", ",\"ItemDenyRights\":[\"" + print_["E1"] + "=1\"]"), denied},
        {"editor", json("editor", "," + e0), denied},
        {"owner", "not json", SysErrorMessage(13)},
    };
    for (const auto& row : refused) {
        // The account is turned into a string because comparing two character pointers would
        // compare addresses.
        const TCSDataPacket reply =
            save(row.account == std::string("owner") ? *owner : *editor, row.body);
        EXPECT_EQ(reply.dwResult, rcError) << row.body;
        EXPECT_EQ(reply.GetText(), row.expected) << row.body;
    }

    // A forged issuer and id are not taken: the permission is the owner's.
    const TCSDataPacket added = save(
        *owner, json("editor", ",\"Id\":\"mine\",\"Issuer\":\"" + ids_["editor"] + "\"," + e0));
    ASSERT_EQ(added.dwResult, rcOK) << added.GetText();
    // The text of a successful add is the id of the new permission, which later requests use.
    const std::string first = added.GetText();
    EXPECT_NE(first, "mine");
    // Naming the editor as issuer gave that user no hold on the permission: neither a change nor a
    // deletion goes through.
    EXPECT_EQ(save(*editor, json("editor", "," + e0), first).GetText(),
              "Operation is not allowed.");
    EXPECT_EQ(Ask(*editor, rqDeletePermissions, first, "", databaseId_).GetText(), denied);

    // A delete with a bad id is refused whole: nothing before it goes.
    const TCSDataPacket second = save(*owner, json("reader", "," + e0));
    ASSERT_EQ(second.dwResult, rcOK);
    // The unknown id stands between two good ones, so a deletion that worked line by line would
    // already have removed the first. The request after this one names both good ids and succeeds
    // only if they are still there.
    const TCSDataPacket badId =
        Ask(*owner, rqDeletePermissions, first + "\r\nno-such-permission\r\n" + second.GetText(),
            "", databaseId_);
    EXPECT_EQ(badId.dwResult, rcError);
    EXPECT_EQ(badId.GetText(), SysErrorMessage(1911));
    EXPECT_EQ(Ask(*owner, rqDeletePermissions, first + "\r\n" + second.GetText(), "", databaseId_)
                  .dwResult,
              rcOK);
    EXPECT_EQ(Ask(*owner, rqDeletePermissions, first, "", databaseId_).GetText(),
              SysErrorMessage(1911));

    // Withdrawing a shared entry takes its line; the last line takes the
    // permission.
    const TCSDataPacket two =
        save(*owner, json("editor", ",\"ItemAllowRights\":[\"" + print_["E0"] + "=1\",\"" +
                                        print_["E1"] + "=1\"]"));
    ASSERT_EQ(two.dwResult, rcOK) << two.GetText();
    EXPECT_EQ(Ask(*editor, rqDeleteEntryPermissions, print_["E0"], "", databaseId_).GetText(),
              denied);
    EXPECT_EQ(Ask(*owner, rqDeleteEntryPermissions, print_["E0"], "", databaseId_).dwResult, rcOK);
    // E1's line is left, so the permission still exists and can be modified. The new body holds
    // only E0, which makes E0 the last line, and withdrawing it once more removes the permission,
    // as the failing delete at the end shows.
    EXPECT_EQ(save(*owner, json("editor", "," + e0), two.GetText()).dwResult, rcOK);
    EXPECT_EQ(Ask(*owner, rqDeleteEntryPermissions, print_["E0"], "", databaseId_).dwResult, rcOK);
    EXPECT_EQ(Ask(*owner, rqDeletePermissions, two.GetText(), "", databaseId_).GetText(),
              SysErrorMessage(1911));
}

TEST_F(TreeProgram, SealedEntryWorkflowMailsTheApprovers) {
    auto reader = SignedIn("reader", "127.0.0.4");
    auto editor = SignedIn("editor", "127.0.0.3");
    const std::string target = sealId_ + "=" + print_["E11"];
    // Another user's seal is not the editor's to wait on or break.
    EXPECT_EQ(Ask(*editor, rqRequestSealedAccess, target, "curious").GetText(), SysErrorMessage(5));
    EXPECT_EQ(Ask(*editor, rqBreakSeal, target, "curious").GetText(), SysErrorMessage(5));
    // A fingerprint without the seal's id in front is answered like a permission that does not
    // exist.
    EXPECT_EQ(Ask(*reader, rqRequestSealedAccess, print_["E11"], "no id").GetText(),
              SysErrorMessage(1911));

    // Asking twice mails once; so does breaking twice. Only the issuer has
    // an address to mail to.
    for (int i = 0; i < 2; ++i) {
        // The reason is sent as data2 and comes back there, on the repeated request as well.
        const TCSDataPacket asked = Ask(*reader, rqRequestSealedAccess, target, "audit 42");
        EXPECT_EQ(asked.dwResult, rcOK) << asked.GetText();
        EXPECT_EQ(asked.GetData2Text(), "audit 42");
    }
    auto messages = sink_.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].value("to", ""), "owner@corp.example");
    EXPECT_EQ(messages[0].value("subject", ""),
              "Corvane Server: Approve access of \"reader\" to an entry");
    const std::string body = messages[0].value("body", "");
    // The parts are searched for one by one, so other text in the mail does not matter; the whole
    // body is printed if one is missing.
    EXPECT_NE(body.find("User \"reader\" has requested access to a sealed entry."),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("Entry: E11"), std::string::npos) << body;
    EXPECT_NE(body.find("Reason to access: audit 42"), std::string::npos) << body;

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Ask(*reader, rqBreakSeal, target, "urgent").dwResult, rcOK);
    }
    messages = sink_.WaitForMessages(2);
    // The sink keeps earlier messages, so the notice of the break is at index 1. A second mail for
    // the repeated request would have come before it and would fail the subject check.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].value("subject", ""),
              "Corvane Server: User \"reader\" has accessed a sealed entry.");
    // A third mail would be the second break's: none comes.
    EXPECT_EQ(sink_.WaitForMessages(3, std::chrono::seconds(3)).size(), 2u);
}

}  // namespace
}  // namespace cv::entry_tree_e2e_test
