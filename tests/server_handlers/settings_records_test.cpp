// Every kind of answered settings change goes to disk as its record in the
// settings journal, not as a new settings file, and a start finds it there;
// one the disk refuses leaves nothing of itself in memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/model/server_options_document.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/passfile.h"
#include "common/passfile/textcipher.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "server/core/dispatcher.h"
#include "server/handlers/accounts.h"
#include "server/handlers/alerts_tenants.h"
#include "server/handlers/database_admin.h"
#include "server/handlers/entries.h"
#include "server/handlers/handler_kit.h"
#include "server/handlers/permissions.h"
#include "server/handlers/policies.h"
#include "server/handlers/seals.h"
#include "server/handlers/server_options.h"
#include "server/store/admin_key.h"
#include "server/store/backup.h"
#include "server/store/cert_storage.h"
#include "server/store/mail_sender.h"
#include "server/store/server_data.h"
#include "server/store/server_timers.h"
#include "server/store/status_views.h"
#include "support/handler_test_env.h"
#include "support/manager_console.h"
#include "support/no_backups.h"
#include "support/settings_on_disk.h"
#include "support/smtp_sink.h"
#include "support/temp_folder.h"

namespace cv::settings_records_test {
namespace {

namespace fs = std::filesystem;

// Drives the settings handlers through a signed-in console and compares three things after a
// request: the storage in memory, the bytes of the settings file, and a storage loaded again from
// the data folder. The fixture fills the storage, registers the handlers on the console's
// dispatcher, signs root in and then writes the settings file, so requests start from a saved
// state. The first test sends each row of a table twice, once with writes failing and once
// without; the rows share one storage and run in order, so later ones build on earlier ones. The
// second test watches a mail sink to learn which seal change was mailed.
class NoKeyChanges final : public AdminKeyChanger {
  public:
    // AccountHandlers needs a key changer to be built, but the accounts added and deleted here are
    // not expected to change the administrator's key. Throwing keeps such a call from passing as a
    // change that was made.
    void ChangeAdminPassword(std::string_view, std::string_view, const TKey256&,
                             const TKey256&) override {
        throw Exception("not expected");
    }
};

// Passed to SetSafeWriteFault as the error a write reports. The path is ignored, so a write to the
// journal and one to the settings file fail alike; ENOSPC is what the tests expect back as "There
// is not enough space on the disk."
int DiskFull(const fs::path&) noexcept {
    return ENOSPC;
}

// A database's properties as a client sends them.
std::string PackedProperties(const std::string& comments) {
    // The text travels as the Comments of an otherwise default TPassFile saved under the built-in
    // key. The last row of the table expects the handler to unpack it and store it as the
    // database's Description.
    TPassFile pack;
    pack.Comments = comments;
    MemoryStream stream;
    pack.SaveToStream(stream, true, BuiltinKey());
    return std::string(stream.Text());
}

// Password and PassHash are both derived from the same clear text, so the two attributes agree.
// The values go into the XML unescaped.
std::string NewAccountXml(std::string_view password) {
    return "<User AuthMode=\"1\" Password=\"" + EncryptText(password) + "\" PassHash=\"" +
           PassHashOf(password) + "\"/>";
}

// The members are public because the table's callbacks reach them through a SettingsRecords&. From
// the test class derived from it, C++ allows protected members only through the derived type.
class SettingsRecords : public ::testing::Test {
  public:
    SettingsRecords() {
        TCRVServerSettingsStorage& storage = test_.Storage();
        // With these two on, adding an account also makes its private database and deleting the
        // account removes it, which the two "newbie" rows rely on: one request, two objects
        // changed.
        storage.AutoCreatePrivateDB = true;
        storage.AutoDeletePrivateDB = true;
        TCRVUserObject& root = storage.Users().Add();
        root.SetName("root");
        root.SetServerRoles(srServerAdmin);
        root.SetControlPanel(true);
        TCRVUserObject& plain = storage.Users().Add();
        plain.SetName("plain");
        // Gives the row that resets the second factor something to clear; without it that row's
        // check would already hold before the request.
        plain.SetTwoFactorSecretActivated(true);
        team_ = AddDatabase("Team.crvx");
        TCRVAccessRights& permission = team_->AccessUsers().Add();
        // A fixed ID, so that the row deleting the permission can name it as "P0".
        permission.ID = "P0";
        permission.UserID = plain.ID();
        permission.Issuer = root.ID();
        permission.Attr = arOpenDatabase | arRead;
        // A sealed entry, the seal the administrator's own.
        sealedEntry_ = team_->FileData()->Passwords().Add().FingerPrint;
        TCRVAccessRights& seal = team_->AccessUsers().Add();
        seal.ID = "S0";
        seal.UserID = root.ID();
        seal.Issuer = root.ID();
        seal.Attr = arOpenDatabase | arRead;
        // Each item right is written as fingerprint=rights. The seal requests name their target in
        // a similar form, "S0=" and the entry's fingerprint.
        seal.ItemAllowRights = {sealedEntry_ + "=" + std::to_string(arOpenDatabase | arRead)};
        // The seal starts at 1. Breaking it has to bring it to 4, and a refused break has to leave
        // it at 1.
        seal.SealStatus = 1;
        old_ = AddDatabase("Old.crvx");
        notes_ = AddDatabase("Notes.crvx");
        TCRVAccessRights& editor = notes_->AccessUsers().Add();
        editor.UserID = root.ID();
        editor.Issuer = root.ID();
        // Root may modify Notes.crvx, the database whose properties the last row sets; root's seal
        // record on Team.crvx carries no modify right.
        editor.Attr = arOpenDatabase | arRead | arModify;
        // On disk, as a database is once it was made.
        notes_->SetFileModified(true);
        storage.DefaultPolicy();
        // Two tenants for two rows: t-0 is renamed to t-9 and t-5 is deleted, so neither row
        // depends on the other.
        storage.AzureTenants().Add().SetTenantId("t-0");
        storage.AzureTenants().Add().SetTenantId("t-5");
        TRequestDispatcher& dispatcher = console_.Dispatcher();
        permissions_.RegisterRoutes(dispatcher);
        seals_.RegisterRoutes(dispatcher);
        databases_.RegisterRoutes(dispatcher);
        accounts_.RegisterRoutes(dispatcher);
        definitions_.RegisterRoutes(dispatcher);
        policies_.RegisterRoutes(dispatcher);
        options_.RegisterRoutes(dispatcher);
        entries_.RegisterRoutes(dispatcher);
        // Root must already be in the storage, as the account is looked up by name here, and the
        // handlers are registered before any request is asked.
        console_.SignIn(storage.Users().FindByName("root"), "root");
        // The settings file, from which on changes go to its journal.
        test_.data.SetModified();
        // The file must exist before the first test request, because the table compares its bytes
        // around each accepted change.
        test_.data.AutoSave();
    }
    // The fault is set through a free function and not on an object of the fixture, so it would
    // outlast this test. Clearing it here covers a test that is left between setting and clearing
    // it.
    ~SettingsRecords() override { SetSafeWriteFault(nullptr); }

    // The pointer returned is the one put in the list, so a test can still read the object once
    // the list has dropped it: the delete row asks old_ for its ID after the database is gone.
    std::shared_ptr<TCRVFileObject> AddDatabase(const char* name) {
        auto file = std::make_shared<TCRVFileObject>();
        file->SetName(name);
        file->SetFileData(std::make_unique<TPassFile>());
        test_.Storage().FileObjects().Append(file);
        return file;
    }
    // Dereferences the look-up without a check, so the account must exist. "newbie" can be asked
    // for only after the row that adds it and before it is deleted.
    std::string IdOf(const char* name) { return test_.Storage().Users().FindByName(name)->ID(); }

    TCSDataPacket Ask(std::uint32_t code, const std::string& text, const std::string& data,
                      const std::string& data2) {
        return console_.Ask(code, text, data, data2);
    }

    // Reads the settings file alone. A change that went to the journal leaves these bytes as they
    // were.
    std::string SettingsFileBytes() const {
        return test::ReadTextFile(test_.data.DataFolder() / "crv_srv.cfg");
    }

    // Members are built in this order and destroyed in reverse, and most take references to
    // earlier ones: the kit needs the environment, the handlers need both, accounts_ needs keys_,
    // and options_ needs the timers, which need the backups. Keep a new member below what it
    // refers to.
    test::HandlerTestEnv test_;
    HandlerKit kit_{test_.env};
    NoKeyChanges keys_;
    PermissionHandlers permissions_{test_.env, kit_};
    SealHandlers seals_{test_.env, kit_};
    DatabaseAdminHandlers databases_{test_.env, kit_};
    AccountHandlers accounts_{test_.env, kit_, keys_};
    AlertTenantHandlers definitions_{test_.env, kit_};
    PolicyHandlers policies_{test_.env, kit_};
    test::NoBackups noBackups_{test_.folder.Path()};
    TBackupService backups_{noBackups_, test_.log, test_.texts};
    ServerTimers timers_{test_.settings,  test_.data, test_.connections, backups_,
                         test_.ipChecker, test_.log,  test_.clock};
    ServerOptionsHandlers options_{test_.env, kit_, test_.texts, timers_};
    EntryHandlers entries_{test_.env, kit_};
    test::ManagerConsole console_{test_.env};
    std::shared_ptr<TCRVFileObject> team_;
    std::shared_ptr<TCRVFileObject> old_;
    std::shared_ptr<TCRVFileObject> notes_;
    std::string sealedEntry_;
};

TEST_F(SettingsRecords, AnAnsweredChangeIsInTheJournalAndARefusedOneNowhere) {
    using Storage = TCRVServerSettingsStorage;
    // Text and data2 are callbacks because they may depend on what earlier rows did, such as the
    // ID of the account just added. Data is a plain string, fixed when the table is built.
    struct Case {
        const char* name;
        std::uint32_t code;
        std::function<std::string(SettingsRecords&)> text;
        std::string data;
        std::function<std::string(SettingsRecords&)> data2;
        // Whether the storage holds the change.
        std::function<bool(SettingsRecords&, Storage&)> changed;
    };
    const auto none = [](SettingsRecords&) { return std::string(); };
    const auto team = [](SettingsRecords& t) { return t.team_->ID(); };
    const auto database = [](Storage& s, const std::string& name) {
        return s.FileObjects().FindByName(name);
    };
    // The server options with the second factor on and another mail server.
    ServerOptionValues options =
        CurrentServerOptions(test_.settings, test_.Storage(), *test_.data.CertStore());
    // The document starts from the current options, so these two values are the only ones that
    // differ from what the storage holds.
    options.TwoFactorEnabled = true;
    options.SMTPServer = "mail.corp.example";
    const std::string optionsDocument = GenerateServerOptions(options);
    const std::vector<Case> cases = {
        {"a permission added", rqAddPermission, team, "",
         [](SettingsRecords& t) {
             return R"({"UserId":")" + t.IdOf("root") + R"(","Attr":"8193"})";
         },
         [](SettingsRecords& t, Storage& s) {
             // P0 and S0 come from the fixture; the new permission makes three. The row must
             // therefore run before the one that deletes P0.
             return s.FileObjects().FindByID(t.team_->ID())->AccessUsers().Count() == 3;
         }},
        {"a seal broken", rqBreakSeal, [](SettingsRecords& t) { return t.team_->Name(); },
         "S0=" + sealedEntry_, [](SettingsRecords&) { return std::string("reason"); },
         [](SettingsRecords& t, Storage& s) {
             return s.FileObjects()
                        .FindByID(t.team_->ID())
                        ->AccessUsers()
                        .FindByFingerPrint("S0")
                        ->SealStatus == 4;
         }},
        {"a permission deleted", rqDeletePermissions, team, "P0", none,
         [](SettingsRecords& t, Storage& s) {
             return s.FileObjects()
                        .FindByID(t.team_->ID())
                        ->AccessUsers()
                        .FindByFingerPrint("P0") == nullptr;
         }},
        {"a database made", rqCreateDatabase, [](SettingsRecords&) { return "Made.crvx"; }, "",
         none, [&](SettingsRecords&, Storage& s) { return database(s, "Made.crvx") != nullptr; }},
        {"a database renamed", rqModifyDatabase, team, R"(<FileObject Name="Renamed.crvx"/>)", none,
         [&](SettingsRecords&, Storage& s) {
             // Both names are checked, since a rename that left the old name findable would pass
             // the first half alone. Rows that need this database afterwards must use its ID.
             return database(s, "Renamed.crvx") != nullptr && database(s, "Team.crvx") == nullptr;
         }},
        {"a database deleted", rqDeleteDatabase, [](SettingsRecords& t) { return t.old_->ID(); },
         "", none,
         [](SettingsRecords& t, Storage& s) {
             return s.FileObjects().FindByID(t.old_->ID()) == nullptr;
         }},
        {"the default policy changed", rqSetDefaultPolicy, none, R"(<Policy InfoClasses="5"/>)",
         none, [](SettingsRecords&, Storage& s) { return s.DefaultPolicy()->InfoClasses() == 5; }},
        {"an alert added, and the count that names it", rqAddAlert, none,
         R"(<Alert AlertType="7"/>)", none,
         [](SettingsRecords&, Storage& s) { return s.Alerts().Count() == 1 && s.AlertCount == 1; }},
        {"a tenant added", rqAddTenant, [](SettingsRecords&) { return "t-1"; },
         R"(<Tenant TenantId="t-1" DisplayName="Corp"/>)", none,
         [](SettingsRecords&, Storage& s) {
             return s.AzureTenants().FindByTenantId("t-1") != nullptr;
         }},
        {"a tenant given another id", rqModifyTenant, [](SettingsRecords&) { return "t-0"; },
         R"(<Tenant TenantId="t-9" DisplayName="Moved"/>)", none,
         [](SettingsRecords&, Storage& s) {
             return s.AzureTenants().FindByTenantId("t-9") != nullptr &&
                    s.AzureTenants().FindByTenantId("t-0") == nullptr;
         }},
        {"a tenant deleted", rqDeleteTenant, [](SettingsRecords&) { return "t-5"; }, "", none,
         [](SettingsRecords&, Storage& s) {
             return s.AzureTenants().FindByTenantId("t-5") == nullptr;
         }},
        {"a provider added", rqAddOidcProvider, [](SettingsRecords&) { return "p-1"; },
         R"(<OidcProvider Id="p-1" DisplayName="B" Scopes=""/>)", none,
         [](SettingsRecords&, Storage& s) { return s.OidcProviders().FindById("p-1") != nullptr; }},
        {"the server options of the settings and the mail", rqSetServerOptions, none,
         optionsDocument, none,
         [](SettingsRecords&, Storage& s) {
             // One value lies in the storage itself and one in its mail settings, so a record that
             // carried only one of the two would fail.
             return s.TwoFactorEnabled && s.SMTPSettings().SMTPServer() == "mail.corp.example";
         }},
        {"a second factor reset", rqResetTwoFactor,
         [](SettingsRecords& t) { return t.IdOf("plain"); }, "", none,
         [](SettingsRecords&, Storage& s) {
             return !s.Users().FindByName("plain")->TwoFactorSecretActivated();
         }},
        {"an account added with its private database", rqAddUser,
         [](SettingsRecords&) { return "newbie"; }, NewAccountXml("Newbie pass 1"), none,
         [](SettingsRecords&, Storage& s) {
             // Checks the account, its link to a private database and the database itself, so a
             // record holding just part of the change does not pass.
             const auto user = s.Users().FindByName("newbie");
             return user != nullptr && !user->PrivateDB().empty() &&
                    s.FileObjects().FindByID(user->PrivateDB()) != nullptr;
         }},
        {"an account deleted with its private database", rqDeleteUser,
         [](SettingsRecords& t) { return t.IdOf("newbie"); }, "", none,
         [](SettingsRecords&, Storage& s) {
             // The database's ID was known only through the account, which is gone, so its absence
             // is checked by name: no file's name may still contain "newbie".
             const auto& files = s.FileObjects();
             return s.Users().FindByName("newbie") == nullptr &&
                    std::none_of(files.begin(), files.end(), [](const TCRVFileObject& file) {
                        return file.Name().find("newbie") != std::string::npos;
                    });
         }},
        {"a database's description set with its properties", rqSetDatabaseProperties,
         [](SettingsRecords&) { return "Notes.crvx"; }, PackedProperties("The team's notes"), none,
         [](SettingsRecords& t, Storage& s) {
             return s.FileObjects().FindByID(t.notes_->ID())->Description() == "The team's notes";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built once and used for both tries, so the refused and the accepted request are the
        // same.
        const std::string text = c.text(*this);
        const std::string data2 = c.data2(*this);
        SetSafeWriteFault(DiskFull);
        TCSDataPacket reply = Ask(c.code, text, c.data, data2);
        SetSafeWriteFault(nullptr);
        EXPECT_EQ(reply.dwResult, rcError);
        EXPECT_EQ(reply.GetText(), "There is not enough space on the disk.");
        // The refusal must also have undone the change in memory; otherwise a later save would
        // write what the client was told had failed.
        EXPECT_FALSE(c.changed(*this, test_.Storage()));
        // Space again: a round of saves takes changes again.
        test_.data.AutoSave();
        // Stops here if changes are still refused, because the second try would then fail for the
        // first one's reason.
        ASSERT_FALSE(test_.data.RefusesChanges());

        // Taken after the round of saves, which may itself write the file, so that a difference
        // found below can come only from the request.
        const std::string before = SettingsFileBytes();
        reply = Ask(c.code, text, c.data, data2);
        ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
        EXPECT_TRUE(c.changed(*this, test_.Storage()));
        // Loads the data folder into a separate storage, so the change must be readable from disk
        // and not merely present in the running one.
        EXPECT_TRUE(c.changed(*this, *test::SettingsOnDisk(test_.data.DataFolder())));
        EXPECT_EQ(SettingsFileBytes(), before);
    }
}

// The approvers hear of a seal's change once it is on disk: one the disk
// refused mails no one.
TEST_F(SettingsRecords, ASealChangeIsMailedOnlyOnceItIsDurable) {
    // The sink's own port goes into the mail settings below, so the sender delivers to this
    // process.
    test::SmtpSink sink;
    {
        TCRVServerSettingsStorage& storage = test_.Storage();
        TSMTPSettings& smtp = storage.SMTPSettings();
        smtp.SetSMTPServer("127.0.0.1");
        smtp.SetSMTPPort(sink.Port());
        smtp.SetSenderEMail("server@corp.example");
        // The seal's issuer, and so its approver.
        storage.Users().FindByName("root")->SetEmail("root@corp.example");
    }
    MailSenderOptions options;
    options.logFolder = test_.folder.Path() / "mail";
    // A short cycle lets the sender work through its queue many times within the three seconds
    // waited below.
    options.cycle = std::chrono::milliseconds(20);
    test_.mail.Start(std::move(options));
    const std::string target = "S0=" + sealedEntry_;

    SetSafeWriteFault(DiskFull);
    TCSDataPacket reply = Ask(rqBreakSeal, team_->Name(), target, "refused");
    SetSafeWriteFault(nullptr);
    EXPECT_EQ(reply.dwResult, rcError);
    EXPECT_EQ(reply.GetText(), "There is not enough space on the disk.");
    // Still the fixture's 1, so the request for access below starts from an untouched seal.
    EXPECT_EQ(team_->AccessUsers().FindByFingerPrint("S0")->SealStatus, 1);
    test_.data.AutoSave();
    ASSERT_FALSE(test_.data.RefusesChanges());

    reply = Ask(rqRequestSealedAccess, team_->Name(), target, "answered");
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    // A second mail would be the refused change's.
    const auto messages = sink.WaitForMessages(2, std::chrono::seconds(3));
    // The wait above asks for two messages although one is right, so it does not end at the first
    // and a late second one would be seen.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].value("to", ""), "root@corp.example");
    // The reason sent with each request tells the mails apart: "refused" went with the failed
    // change, "answered" with the recorded one.
    EXPECT_NE(messages[0].value("body", "").find("answered"), std::string::npos)
        << messages[0].value("body", "");
    // Asked again, the seal waits already: nothing to record, and answered.
    reply = Ask(rqRequestSealedAccess, team_->Name(), target, "again");
    EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
}

}  // namespace
}  // namespace cv::settings_records_test
