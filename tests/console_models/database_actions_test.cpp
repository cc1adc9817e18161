// The database flows against scripted requests and prompts: the payloads
// they send, the name rules, the upload of a local database with its
// documents, the delete loop and the key cache.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/passfile/entries.h"
#include "common/passfile/entry.h"
#include "common/passfile/kdf.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/wire/database_key_change.h"
#include "console/client/console_session.h"
#include "console/client/database_requests.h"
#include "console/models/databases/database_actions.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "support/database_fixtures.h"
#include "support/scripted_database_requests.h"
#include "support/temp_folder.h"

namespace cv::database_actions_test {
namespace {

// Encrypts the containers the tests write, so an upload has to be given the same password to read
// them.
constexpr const char* kPassword = "local-secret";
const std::string kDocA(test::kFixtureDocA);
const std::string kDocB(test::kFixtureDocB);

void WriteContainer(const std::filesystem::path& path) {
    test::WriteTwoDocumentContainer(path, kPassword);
}

// Adds a row to the session's list only and sends no request, so the sent lines in a test come
// from the action alone. Key type 0 stands for the administrator's key; a database with key type 1
// asks for its own password.
TCRVFileObject& AddDatabase(ConsoleSession& s, std::string_view id, std::string_view name,
                            std::int32_t keyType = 0) {
    TCRVFileObject& d = s.databases.Add();
    d.SetID(id);
    d.SetName(name);
    d.SetKeyType(keyType);
    return d;
}

// Members are built in the order they are declared, and most take references to earlier ones: the
// script to the session, the requests to the script, the actions to all they use. Moving a member
// up would hand out a reference to an object not built yet.
struct Fixture {
    ConsoleSession session;
    test::ScriptedRequests script{&session};
    test::ScriptedDatabaseRequests requests{script};
    test::RecordingWaitDialog wait{session};
    test::ScriptedDatabasePrompts prompts;
    DatabaseActions actions{session, requests, wait, prompts};
};

TEST(DatabaseNames, ServerSideNamesAndTheNameRule) {
    const struct {
        const char* local;
        const char* server;  // empty: refused
    } cases[] = {
        {"/home/ann/Data/Team.crvf", "Team.crvx"},
        {"Team", "Team.crvx"},
        {"/srv/x.y/Sales.db", "Sales.crvx"},
        {"/tmp/Archive.2024.crw", "Archive.2024.crvx"},
        // Legal in a Linux file name, refused in a database name.
        {"/tmp/C:\\Data\\Team.crvf", ""},
        {"/tmp/a|b.crvx", ""},
        {"/tmp/what?.crvx", ""},
        {"/tmp/", ""},
    };
    // The folder is cut off and only the last extension is replaced, so "Archive.2024.crw" keeps
    // its "2024". A path that ends in a slash leaves no name and is refused, as are the names with
    // forbidden characters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        if (*c.server == '\0') {
            EXPECT_THROW(ServerFileName(c.local), Exception);
        } else {
            EXPECT_EQ(ServerFileName(c.local), c.server);
        }
    }
    // Each forbidden character is tried by itself behind a letter, so no other part of the name
    // can be the reason for the refusal.
    for (const char bad : kInvalidNameChars) {
        EXPECT_TRUE(HasInvalidNameChars(std::string("a") + bad)) << bad;
    }
    EXPECT_FALSE(HasInvalidNameChars("Team! v2.0"));
    EXPECT_EQ(kInvalidNameChars.size(), 9U);
}

TEST(DatabaseRename, SendsOnlyRealChangesAndKeepsTheModelUntilAccepted) {
    // Names are trimmed, given the .crvx extension and then compared. "team" differs from the old
    // name only in case, and it is still sent and does not clash with its own row. "Other" is
    // refused because D2 has that name in another case.
    const struct {
        const char* typed;
        const char* sent;  // the name in the request; empty: nothing sent
        bool refused;
    } cases[] = {
        {"  Team.crvx  ", "", false},
        {"   ", "", false},
        {"team", "team.crvx", false},
        {"Sales.db", "Sales.crvx", false},
        {"Sales!", "Sales!.crvx", false},
        {"a|b", "", true},
        {"Other", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Fixture f;
        AddDatabase(f.session, "D1", "Team.crvx");
        AddDatabase(f.session, "D2", "other.crvx");
        if (c.refused) {
            EXPECT_THROW(f.actions.RenameDatabase("D1", c.typed), Exception);
        } else {
            // The return value tells whether a request went out, so false here means nothing to
            // do, not a failure.
            EXPECT_EQ(f.actions.RenameDatabase("D1", c.typed), *c.sent != '\0');
        }
        // This covers the refused names as well as the unchanged ones: in both cases nothing was
        // sent and the model is as it was.
        if (*c.sent == '\0') {
            EXPECT_TRUE(f.script.sent().empty());
            EXPECT_EQ(f.session.databases[0].Name(), "Team.crvx");
            continue;
        }
        ASSERT_EQ(f.script.Lines(), std::vector<std::string>{"ModifyDatabase D1"});
        EXPECT_NE(f.script.sent()[0].data.find(std::string("Name=\"") + c.sent + "\""),
                  std::string::npos)
            << f.script.sent()[0].data;
        EXPECT_EQ(f.session.databases[0].Name(), c.sent);
    }

    // The server refuses: the model keeps the old name.
    Fixture f;
    AddDatabase(f.session, "D1", "Team.crvx");
    // Calls are counted from 1, so the first request of this fixture fails. The refusal reaches
    // the caller as EServerRefused, and the name in the model must not have been changed before
    // that.
    f.script.FailCall(1, "Access is denied.");
    EXPECT_THROW(f.actions.RenameDatabase("D1", "Sales"), EServerRefused);
    EXPECT_EQ(f.session.databases[0].Name(), "Team.crvx");
}

TEST(DatabaseAdd, CreatesAnEmptyDatabaseUnlessTheNameExists) {
    Fixture f;
    AddDatabase(f.session, "D1", "Sales.crvx");
    AddDatabaseInput input;
    input.createNew = true;
    input.fileName = " Team ";
    input.comments = "The team's logins";
    // The name is trimmed and gets its extension before it is sent, so " Team " becomes
    // "Team.crvx". The comments travel as the data of the request.
    EXPECT_TRUE(f.actions.AddDatabase(input).failures.empty());
    EXPECT_EQ(f.script.Lines(), (std::vector<std::string>{"CreateDatabase Team.crvx"}));
    EXPECT_EQ(f.script.sent()[0].data, "The team's logins");
    EXPECT_EQ(f.wait.calls, (std::vector<std::string>{
                                "show", "update Sending database to server... 0/0", "hide"}));

    // The earlier request is dropped, so the empty list at the end proves that neither refused
    // name was sent.
    f.script.Clear();
    // The comparison with the existing names ignores case and is made after the extension is
    // added, which is why the message names "SALES.crvx".
    input.fileName = "SALES";
    try {
        f.actions.AddDatabase(input);
        ADD_FAILURE() << "an existing name was sent";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "\"SALES.crvx\" already exists.");
    }
    input.fileName = "a:b";
    EXPECT_THROW(f.actions.AddDatabase(input), Exception);
    EXPECT_TRUE(f.script.sent().empty());
}

TEST(DatabaseAdd, UploadsAContainerInPlainXmlThenEachDocument) {
    const test::TempFolder dir;
    // The extension is in capitals to show that such a file is still accepted and uploaded under
    // the usual lower-case one.
    const auto container = dir / "Team.CRVX";
    WriteContainer(container);
    Fixture f;
    AddDatabaseInput input;
    input.fileName = container.string();
    input.password = kPassword;

    const DatabaseOutcome outcome = f.actions.AddDatabase(input);
    // The count takes in the database itself: one upload and two documents make 3.
    EXPECT_EQ(outcome.done, 3U);
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_EQ(f.script.Lines(),
              (std::vector<std::string>{"UploadDatabase Team.crvx",
                                        std::string("UploadDocument Team.crvx ") + kDocA,
                                        std::string("UploadDocument Team.crvx ") + kDocB}));
    EXPECT_EQ(f.script.sent()[1].data, "first document");
    EXPECT_EQ(f.script.sent()[2].data, "second document");
    EXPECT_EQ(f.wait.calls,
              (std::vector<std::string>{"show", "update Sending database to server... 0/0",
                                        "update Sending documents to server... 1/2",
                                        "update Sending documents to server... 2/2", "hide"}));
    // The database goes as plain XML that reads without any key.
    MemoryStream plain(f.script.sent()[0].data);
    const auto uploaded = LoadPassFileFromStream(plain, TKey256());
    // The next line reads the second entry, so the test has to stop here if the count is wrong.
    ASSERT_EQ(uploaded->Passwords().Count(), 3U);
    EXPECT_EQ(uploaded->Passwords()[1].ID, "Contract");
}

TEST(DatabaseAdd, DocumentRefusalsAreNotedAndCancelRemovesTheUpload) {
    const test::TempFolder dir;
    const auto container = dir / "Team.crvx";
    WriteContainer(container);
    AddDatabaseInput input;
    input.fileName = container.string();
    input.password = kPassword;

    Fixture refused;
    // Call 1 is the database, so call 2 is the first document. Its refusal does not end the
    // upload: the second document is still sent, done is 2 for the database and that document, and
    // the failure carries the name of the entry.
    refused.script.FailCall(2, "The document is empty.");
    const DatabaseOutcome outcome = refused.actions.AddDatabase(input);
    EXPECT_EQ(outcome.done, 2U);
    EXPECT_EQ(outcome.failures, std::vector<std::string>{"Contract: The document is empty."});
    EXPECT_EQ(refused.script.Lines().size(), 3U);

    // Cancel during the second document's update: the database the upload
    // made (the list read then names it) is removed again.
    Fixture cancelled;
    // The list read after the upload names the new database.
    cancelled.script.onAnswer = [&](const test::ScriptedRequests::Sent& sent) {
        if (sent.line == "Refresh 0") {
            AddDatabase(cancelled.session, "D9", "Team.crvx");
        }
    };
    // Update 1 belongs to the database, 2 to the first document and 3 to the second. The cancel
    // therefore comes after one document was sent, and the second never goes out.
    cancelled.wait.CancelAtUpdate(3);
    const DatabaseOutcome stopped = cancelled.actions.AddDatabase(input);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(cancelled.script.Lines(),
              (std::vector<std::string>{"UploadDatabase Team.crvx",
                                        std::string("UploadDocument Team.crvx ") + kDocA,
                                        "Refresh 0", "DeleteDatabase D9"}));
}

TEST(DatabaseAdd, RefusesWhatCannotBeReadBeforeSending) {
    const test::TempFolder dir;
    const auto upper = dir / "Upper.crvf";
    test::WriteTextFile(upper, "<?xml version=\"1.0\"?><PASSWORDFILE><header/></PASSWORDFILE>");
    const auto container = dir / "Team.crvx";
    WriteContainer(container);
    const struct {
        std::filesystem::path path;
        // The three cases are a file that is not accepted as a database, a container opened with
        // the wrong password, and a path where no file exists.
        const char* password;
    } cases[] = {{upper, kPassword}, {container, "wrong"}, {dir / "missing.crvx", kPassword}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        Fixture f;
        AddDatabaseInput input;
        input.fileName = c.path.string();
        input.password = c.password;
        EXPECT_THROW(f.actions.AddDatabase(input), Exception);
        EXPECT_TRUE(f.script.sent().empty());
        // A depth of 0 means that no wait dialog is left open when the exception leaves the
        // action.
        EXPECT_EQ(f.wait.Depth(), 0);
    }
}

TEST(DatabaseDelete, StopsAtTheFirstRefusalAndReloadsAnyway) {
    Fixture f;
    const std::vector<std::string> ids = {"D1", "D2", "D3"};
    // The second delete is refused, so D3 is never tried and only D1 counts as done. The refusal
    // is returned in the outcome and not thrown.
    f.script.FailCall(2, "The database is in use.");
    const DatabaseOutcome outcome = f.actions.DeleteDatabases(ids);
    EXPECT_EQ(outcome.done, 1U);
    EXPECT_EQ(outcome.failures, std::vector<std::string>{"The database is in use."});
    EXPECT_EQ(f.script.Lines(),
              (std::vector<std::string>{"DeleteDatabase D1", "DeleteDatabase D2"}));
    // The loop runs as a batch, which has ended when it returns.
    EXPECT_EQ(f.script.sent()[0].batch, 1);
    // This holds after a refusal too, because D1 is already gone and the list has changed.
    EXPECT_EQ(f.session.refreshTag, 0);
}

TEST(DatabaseKeyCache, AsksOncePerSessionAndForgetsAfterAFailure) {
    Fixture f;
    AddDatabase(f.session, "D0", "Admin.crvx", 0);
    AddDatabase(f.session, "D1", "Own.crvx", 1);

    // The administrator's key: no prompt, no key sent.
    EXPECT_TRUE(f.actions.GetFileProperties("D0"));
    EXPECT_EQ(f.prompts.asked, 0);
    EXPECT_EQ(f.script.sent().back().data, "");

    // Cancel sends nothing and shows nothing.
    EXPECT_FALSE(f.actions.GetFileProperties("D1"));
    EXPECT_EQ(f.script.sent().size(), 1U);
    EXPECT_TRUE(f.prompts.shown.empty());

    // Two passwords are scripted, but only the first is used now. The second waits for the prompt
    // that follows the refused fetch further down.
    f.prompts.passwords = {"db-password", "db-password"};
    EXPECT_TRUE(f.actions.GetFileProperties("D1"));
    EXPECT_TRUE(f.actions.GetFileProperties("d1"));
    // The cancelled prompt and the one for "D1" make 2. The call with "d1" adds none, because the
    // stored key is found whatever the case of the ID.
    EXPECT_EQ(f.prompts.asked, 2);
    const std::string sent = f.script.sent().back().data;
    // The derived key is sent, not the password: 32 bytes written as 64 upper-case hex digits. The
    // session keeps the same text under the database's ID.
    EXPECT_EQ(sent, TCRVFileObject::KeyToHex(
                        DeriveFileKey("db-password", nullptr, kdfLMD, {}, kDefaultKDFIterations)));
    ASSERT_EQ(sent.size(), 64U);
    EXPECT_EQ(sent.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    ASSERT_EQ(f.session.openDatabases.count("D1"), 1U);
    EXPECT_EQ(std::string(f.session.openDatabases.at("D1")), sent);

    // A refused fetch forgets the key and says why; the next one asks again.
    f.script.FailCall(4, "Wrong password.");
    EXPECT_FALSE(f.actions.GetFileProperties("D1"));
    EXPECT_EQ(f.session.openDatabases.count("D1"), 0U);
    EXPECT_EQ(f.prompts.shown,
              std::vector<std::string>{"warn Could not receive database tree.\nWrong password."});
    EXPECT_TRUE(f.actions.GetFileProperties("D1"));
    EXPECT_EQ(f.prompts.asked, 3);
}

TEST(DatabasePasswordChange, JsonKeepsItsOrderAndStringKeyType) {
    const struct {
        const char* oldPass;
        const char* newPass;
        int keyType;
        const char* json;
    } cases[] = {
        {"", "new pass", 1, R"({"oldpass":"","newpass":"new pass","keytype":"1"})"},
        {"old", "", 0, R"({"oldpass":"old","newpass":"","keytype":"0"})"},
        {"q\"b\\s", "tab\there", 1,
         R"({"oldpass":"q\"b\\s","newpass":"tab\u0009here","keytype":"1"})"},
        {"Grüße", "€", 1, R"({"oldpass":"Grüße","newpass":"€","keytype":"1"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(std::string(EncodeDatabaseKeyChange(
                      {.oldPassword = c.oldPass, .newPassword = c.newPass, .keyType = c.keyType})),
                  c.json);
    }

    Fixture f;
    EXPECT_TRUE(f.actions.ChangeDBPassword("D1", "old", "newer-pass", 1));
    EXPECT_EQ(f.prompts.shown, std::vector<std::string>{"inform Key changed."});
    // The script is not cleared in between, so the count goes on and the second change is call 2.
    f.script.FailCall(2, "The old password is wrong.");
    // Unlike a refused rename, which throws, this refusal is shown as a warning and returned as
    // false.
    EXPECT_FALSE(f.actions.ChangeDBPassword("D1", "bad", "newer-pass", 1));
    EXPECT_EQ(f.prompts.shown.back(), "warn The old password is wrong.");
}

}  // namespace
}  // namespace cv::database_actions_test
