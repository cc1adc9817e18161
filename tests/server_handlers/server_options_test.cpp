/*
 * Runs server option requests through a real dispatcher against a temporary environment, without a
 * network connection. The fixture signs a super administrator in on the management port; tests
 * then read the options from the administrator's view, edit them, send them back as a document and
 * read the view again. That view is therefore both the source of what is sent and the main check,
 * backed by looks at the live settings, the storage, the files on disk, the audit line and the
 * alerts. State carries over from one request to the next within a test, so expected values are
 * built from a view read just before the change.
 */
#include "server/handlers/server_options.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/model/server_options_document.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/safe_write.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/server_settings.h"
#include "server/core/user_session.h"
#include "server/handlers/handler_kit.h"
#include "server/handlers/server_info.h"
#include "server/store/backup.h"
#include "server/store/cert_storage.h"
#include "server/store/server_timers.h"
#include "server/store/status_views.h"
#include "support/handler_test_env.h"
#include "support/no_backups.h"
#include "support/recording_channel.h"
#include "support/settings_on_disk.h"
#include "support/temp_folder.h"

namespace cv::server_options_test {
namespace {

namespace fs = std::filesystem;

// The document with one attribute's text replaced.
std::string WithAttribute(const std::string& document, const ServerOptionField& field,
                          const std::string& text) {
    // The section and attribute must already be in the document. pugixml hands back null handles
    // for missing ones, and setting a value on a null attribute does nothing, so the text would
    // come back without the edit.
    pugi::xml_document xml;
    EXPECT_TRUE(xml.load_string(document.c_str()));
    pugi::xml_node section = xml.document_element()
                                 .child(std::string(kServerOptionsElement).c_str())
                                 .child(std::string(field.section).c_str());
    section.attribute(std::string(field.name).c_str()).set_value(text.c_str());
    std::ostringstream out;
    // Raw format without a declaration adds no indentation or header, so the edited attribute is
    // the intended difference from the input.
    xml.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

// The type of the member pointer decides, not a list of names: an option stored as SecureString
// counts as secret as soon as it is in the field table.
bool IsSecret(const ServerOptionField& field) {
    return std::holds_alternative<SecureString ServerOptionValues::*>(field.member);
}

// Holds one complete server side per test. Ask carries each request through the dispatcher, and
// ViewOptions is built on Ask, so reading the options takes the same path as changing them.
class ServerOptionsTest : public ::testing::Test {
  protected:
    ServerOptionsTest() {
        storage_ = test_.data.Storage();
        // Both handler groups share one dispatcher, because the tests alternate between reading
        // the view and sending changes over the same context.
        info_.RegisterRoutes(dispatcher_);
        options_.RegisterRoutes(dispatcher_);
        TCRVUserObject& admin = storage_->Users().Add();
        admin.SetName("Admin");
        admin.SetServerRoles(srSuperAdmin);
        admin.SetPassHash(PassHashOf("Pw-Admin-7a1"));
        // Signed in from the console, as the Server Manager sign-in records.
        admin.SetControlPanel(true);
        // The session looks the user up by name, so the account must have been added and named
        // before this point.
        context_.SetClient(std::make_shared<TUserSession>(storage_->Users().FindByName("Admin")),
                           rqLoginServerManager, "session-admin");
        context_.PeerAddress = "10.0.0.9";
        // The context has to appear to arrive on the Server Manager port. The value is copied
        // here, so a later change of the setting leaves this connection on the old port.
        context_.LocalPort = static_cast<std::uint16_t>(test_.settings.PortSrvMan);
        test_.StartMail();
        test_.WatchAlerts({taServerOptionsModified});
    }

    // Dispatches synchronously and expects exactly one reply frame. Earlier frames are dropped
    // first, so the count and the last reply belong to this request alone.
    TCSDataPacket Ask(std::uint32_t code, std::string_view data = {}) {
        TCSDataPacket request;
        request.dwRequestType = code;
        request.SetDataText(data);
        channel_.frames.clear();
        dispatcher_.DispatchRequest(context_, request);
        EXPECT_EQ(channel_.frames.size(), 1u);
        return channel_.LastReply();
    }

    // The console's copy of the options, read from the administrator's view.
    ServerOptionValues ViewOptions() {
        // The reply is parsed with the console's side of the reader, where an empty failure text
        // means success. Secrets arrive as the placeholder, so the returned values can be sent
        // back as they are.
        const TCSDataPacket reply = Ask(rqGetAllInfo);
        EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
        ServerOptionValues values;
        const OptionsReadResult read =
            ReadServerOptions(reply.GetDataText(), values, OptionSide::Console);
        EXPECT_TRUE(read.foundServerOptions);
        EXPECT_EQ(read.failure, "");
        return values;
    }

    // Members are constructed in declaration order and destroyed in reverse. The references,
    // handlers and timers below are built from test_ and from each other, so reordering them would
    // hand out objects that do not exist yet.
    test::HandlerTestEnv test_;
    HandlerEnv& env_ = test_.env;
    HandlerKit kit_{env_};
    test::NoBackups noBackups_{test_.folder.Path()};
    TBackupService backups_{noBackups_, test_.log, test_.texts};
    ServerTimers timers_{test_.settings,  test_.data, test_.connections, backups_,
                         test_.ipChecker, test_.log,  test_.clock};
    ServerInfoHandlers info_{env_, kit_};
    ServerOptionsHandlers options_{env_, kit_, test_.texts, timers_};
    TRequestDispatcher dispatcher_{env_.state, env_.texts, &env_.log};
    test::RecordingChannel channel_;
    TCVContext context_{&channel_};
    std::shared_ptr<TCRVServerSettingsStorage> storage_;
};

TEST_F(ServerOptionsTest, UnchangedDocumentRoundTripsAndKeepsSecrets) {
    storage_->SMTPSettings().SetSMTPPassword("smtp-secret-31a");
    env_.data.CertStore()->SSLKeyFilePassword = "key-secret-31b";
    const ServerOptionValues before = ViewOptions();
    // The document sent next carries this placeholder in place of the password. The later checks
    // show that the server takes it as "keep the stored secret" and does not store the placeholder
    // itself.
    EXPECT_EQ(std::string_view(before.SMTPPassword), kSecretPlaceholder);

    const TCSDataPacket reply = Ask(rqSetServerOptions, GenerateServerOptions(before));
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    EXPECT_EQ(reply.GetText(), "");
    EXPECT_EQ(reply.GetDataText(), "");
    EXPECT_EQ(ViewOptions(), before);
    EXPECT_EQ(storage_->SMTPSettings().SMTPPassword(), "smtp-secret-31a");
    EXPECT_EQ(std::string_view(env_.data.CertStore()->SSLKeyFilePassword), "key-secret-31b");
    EXPECT_FALSE(env_.state.mustRestartServer);
    // A document that alters no value is still audited and still raises one alert.
    EXPECT_NE(test_.LastAuditLine().find("617"), std::string::npos);
    ASSERT_EQ(test_.RaisedAlerts().size(), 1u);
    EXPECT_EQ(test_.RaisedAlerts()[0].message, "The server options have been modified.");
}

// Every option the console writes: an in-range value is applied and comes
// back in the view; an out-of-range or malformed one is refused and changes
// nothing.
TEST_F(ServerOptionsTest, TableOfEveryOption) {
    const fs::path base = test_.folder.Path();
    // Varies the integers from field to field. It is raised before the skip below, so skipped
    // fields use up a number too.
    int index = 0;
    for (const ServerOptionField& field : ServerOptionFields()) {
        ++index;
        // The console's own TLS switches and the server's CA paths travel
        // one way only.
        if (field.side != OptionSide::Both) {
            continue;
        }
        SCOPED_TRACE(std::string(field.name));
        const ServerOptionValues before = ViewOptions();
        const std::string document = GenerateServerOptions(before);
        const std::string current = OptionText(before, field);

        struct Case {
            std::string text;
            bool accepted;
        };
        std::vector<Case> cases;
        // The type behind the member pointer picks the cases. Each list holds texts to send and
        // whether the server should take them.
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(before.*member)>;
                if constexpr (std::is_same_v<T, int>) {
                    // Picks an in-range value that differs from the current one. With a range of 1
                    // to 3 and index 4, the span is 3 and the value is 1 + 4 % 3 = 2; if 2 is
                    // already set, the next index gives 1 + 5 % 3 = 3.
                    const std::int64_t span = field.max - field.min + 1;
                    std::int64_t value = field.min + index % span;
                    if (std::to_string(value) == current) {
                        value = field.min + (index + 1) % span;
                    }
                    // A range of one value has nothing different to change to, so no accepted case
                    // is added.
                    if (span > 1) {
                        cases.push_back({std::to_string(value), true});
                    }
                    // Below the minimum the interval options are raised to it.
                    const bool clamped = field.name == "AutoSyncIntervalAD" ||
                                         field.name == "AutoSyncIntervalAzure" ||
                                         field.name == "AutoDisconnectClientsInterval";
                    // One side of the range is tried: just above the maximum if it lies below
                    // INT_MAX, otherwise just below the minimum. A maximum of 100 sends 101.
                    // Clamped options without an upper limit get neither, since a low value is
                    // accepted there.
                    if (field.max < INT_MAX) {
                        cases.push_back({std::to_string(field.max + 1), false});
                    } else if (!clamped && field.min > INT_MIN) {
                        cases.push_back({std::to_string(field.min - 1), false});
                    }
                    cases.push_back({"12x", false});
                    cases.push_back({"", false});
                } else if constexpr (std::is_same_v<T, bool>) {
                    cases.push_back({current == "true" ? "false" : "true", true});
                    cases.push_back({"maybe", false});
                } else if constexpr (std::is_same_v<T, double>) {
                    // Fractions are written with a decimal comma. 1,5 is well formed but out of
                    // range, so it must be refused.
                    cases.push_back({field.name == "BackupFrom" ? "0,25" : "0,75", true});
                    cases.push_back({"1,5", false});
                    // A decimal point is not this document's form: the time
                    // stays as it was.
                    cases.push_back({"0.5", true});
                } else if (field.name == "StorageDir" || field.name == "LogFileFolder" ||
                           field.name == "BackupsFolder") {
                    // Joining an empty path adds the trailing separator, the form in which the
                    // view is expected to return the folder. The folder lies inside the test's own
                    // temporary folder.
                    cases.push_back(
                        {(base / ("new-" + std::string(field.name)) / "").string(), true});
                } else if (field.name == "SysLogAddress") {
                    cases.push_back({"127.0.0.2", true});
                } else {
                    // Plain texts and secrets both land here, which is where the "changed-"
                    // passwords checked after the loop come from.
                    cases.push_back({"changed-" + std::string(field.name), true});
                }
            },
            field.member);

        for (const Case& item : cases) {
            SCOPED_TRACE(item.text);
            // Read afresh for each case, because an accepted case before it has already moved the
            // options.
            const ServerOptionValues start = ViewOptions();
            const std::string sent = WithAttribute(GenerateServerOptions(start), field, item.text);
            const TCSDataPacket reply = Ask(rqSetServerOptions, sent);
            if (!item.accepted) {
                // A refusal must name the offending field and leave the whole view as it was.
                EXPECT_EQ(reply.dwResult, rcError);
                EXPECT_NE(reply.GetText().find(std::string(field.name)), std::string::npos)
                    << reply.GetText();
                EXPECT_EQ(ViewOptions(), start);
                continue;
            }
            ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
            // The expected view starts from the options in effect, takes in the sent document
            // through the same reader, and then gets the adjustments the server makes by itself.
            ServerOptionValues expected = start;
            ASSERT_EQ(ReadServerOptions(sent, expected, OptionSide::Console).failure, "");
            // With both ways of signing in switched off, the server turns credentials back on.
            // Sending UseCredentials as false while single sign-on is off therefore comes back as
            // true.
            if (!expected.UseCredentials && !expected.UseSingleSignOn) {
                expected.UseCredentials = true;
            }
            // The new secret was sent in clear text, but the view must answer with the
            // placeholder.
            if (IsSecret(field)) {
                expected.*std::get<SecureString ServerOptionValues::*>(field.member) =
                    SecureString(kSecretPlaceholder);
            }
            EXPECT_EQ(ViewOptions(), expected);
        }
    }
    // The new secrets are stored, never shown.
    EXPECT_EQ(storage_->SMTPSettings().SMTPPassword(), "changed-SMTPPassword");
    EXPECT_EQ(std::string_view(env_.data.CertStore()->SSLKeyFilePasswordREST),
              "changed-SSLKeyFilePasswordREST");
    // On disk before the answer, as the settings file is.
    EXPECT_FALSE(env_.data.CertStore()->Modified());
    // A separate container loads the file, so the check cannot be met by the copy in memory.
    TCertStorageContainer onDisk;
    onDisk.LoadFromFile(env_.data.DataFolder() / "certs.cfg");
    EXPECT_EQ(std::string_view(onDisk.SSLKeyFilePasswordREST), "changed-SSLKeyFilePasswordREST");
    // The port change waits for a restart; meanwhile this connection, still
    // on the old port, passes the Server Manager gate.
    EXPECT_TRUE(env_.state.mustRestartServer);
    EXPECT_NE(context_.LocalPort, env_.settings.PortSrvMan);
    // The settings file holds the options applied.
    std::ifstream ini(env_.settings.SettingsFile());
    const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("ServerName=changed-ServerName"), std::string::npos);
}

TEST_F(ServerOptionsTest, NewRestCertificateFilesAreCopiedIntoTheCertificateFolder) {
    const fs::path mine = test_.folder / "mine";
    fs::create_directories(mine);
    fs::create_directories(test_.folder / "Cert");
    test::WriteTextFile(mine / "site.pem", "certificate text");
    test::WriteTextFile(mine / "site-key.pem", "key text");
    ServerOptionValues values = ViewOptions();
    values.SSLCertFileREST = (mine / "site.pem").string();
    values.SSLKeyFileREST = (mine / "site-key.pem").string();
    const TCSDataPacket reply = Ask(rqSetServerOptions, GenerateServerOptions(values));
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    const fs::path certs = test_.folder / "Cert";
    // The settings must point at the copies, not at the administrator's files. The base name stays
    // and the extension follows the role: site.pem becomes site.crt, and site-key.pem becomes
    // site-key.key.
    EXPECT_EQ(env_.settings.SSLCertFileREST, certs / "site.crt");
    EXPECT_EQ(env_.settings.SSLKeyFileREST, certs / "site-key.key");
    EXPECT_EQ(test::ReadTextFile(certs / "site-key.key"), "key text");
}

TEST_F(ServerOptionsTest, ClampsAndTheCredentialsRule) {
    ServerOptionValues values = ViewOptions();
    values.AutoSyncIntervalAD = 30;
    values.AutoDisconnectClientsInterval = 5;
    values.UseCredentials = false;
    values.UseSingleSignOn = false;
    ASSERT_EQ(Ask(rqSetServerOptions, GenerateServerOptions(values)).dwResult, rcOK);
    // Values that are too low are raised without an error: 30 becomes 60 here, and 5 becomes 10
    // for the disconnect interval.
    EXPECT_EQ(env_.settings.AutoSyncInterval, 60);
    EXPECT_EQ(env_.settings.AutoDisconnectClientsInterval, 10);
    EXPECT_TRUE(storage_->UseCredentials);
}

TEST_F(ServerOptionsTest, EqualSyncIntervalsMoveTheEntraIntervalOn) {
    ServerOptionValues values = ViewOptions();
    values.AutoSyncIntervalAD = 240;
    values.AutoSyncIntervalAzure = 240;
    ASSERT_EQ(Ask(rqSetServerOptions, GenerateServerOptions(values)).dwResult, rcOK);
    EXPECT_EQ(env_.settings.AutoSyncInterval, 240);
    // When both intervals are 240, the directory one stays and the other moves on by 30 to 270.
    // The file must hold the adjusted number, not the one sent.
    EXPECT_EQ(env_.settings.AutoSyncIntervalAzure, 270);
    std::ifstream ini(env_.settings.SettingsFile());
    const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("AutoSyncIntervalAzure=270"), std::string::npos);
}

TEST_F(ServerOptionsTest, DocumentsThatChangeNothing) {
    const ServerOptionValues before = ViewOptions();
    // An empty options element re-applies and writes what is in effect.
    ASSERT_EQ(Ask(rqSetServerOptions, "<ROZazavaInfo><ServerOptions/></ROZazavaInfo>").dwResult,
              rcOK);
    EXPECT_NE(test_.LastAuditLine().find("617"), std::string::npos);
    EXPECT_EQ(test_.RaisedAlerts().size(), 1u);
    EXPECT_EQ(ViewOptions(), before);

    // Each reason is a fragment that the error text must contain. The documents fail at different
    // stages: no options element, XML cut off inside an attribute, and a valid language followed
    // by an unusable folder.
    const struct {
        std::string document;
        std::string reason;
    } refused[] = {
        {"<ROZazavaInfo><Other/></ROZazavaInfo>", "ServerOptions"},
        {"<ROZazavaInfo><ServerOptions><Server Language=", "cannot be read"},
        // A folder that cannot be made: nothing read before it changes.
        {"<ROZazavaInfo><ServerOptions><Server Language=\"2\" StorageDir=\"/proc/cv-no\"/>"
         "</ServerOptions></ROZazavaInfo>",
         "Could not access directory \"/proc/cv-no"},
    };
    for (const auto& item : refused) {
        SCOPED_TRACE(item.document);
        const TCSDataPacket reply = Ask(rqSetServerOptions, item.document);
        EXPECT_EQ(reply.dwResult, rcError);
        EXPECT_NE(reply.GetText().find(item.reason), std::string::npos) << reply.GetText();
        EXPECT_EQ(ViewOptions(), before);
        // The last document asks for language 2, so a value of 1 shows that the language was not
        // applied ahead of the folder failure.
        EXPECT_EQ(env_.settings.Language, 1);
    }
    // Text and size limits come from the request's row.
    TCSDataPacket request;
    // Built by hand because Ask fills the data text, while this request carries ordinary text. The
    // frames have to be cleared here for the same reason.
    request.dwRequestType = rqSetServerOptions;
    request.SetText("x");
    channel_.frames.clear();
    dispatcher_.DispatchRequest(context_, request);
    EXPECT_EQ(channel_.LastReply().dwResult, rcError);
}

// Write hook that fails the settings file alone. A nonzero errno value refuses the write and 0
// lets it go ahead.
int SettingsFileRefused(const fs::path& target) noexcept {
    return target.filename() == kServerSettingsFileName ? EROFS : 0;
}

// Matches on the immediate parent folder: Data/x is refused as a full disk, while Data/sub/x
// passes.
int DataFolderFull(const fs::path& target) noexcept {
    return target.parent_path().filename() == "Data" ? ENOSPC : 0;
}

// The hook is set through a free function and outlives the fixture. The destructor clears it even
// when an ASSERT leaves the test early, so later tests can write.
struct NoWriteFault {
    ~NoWriteFault() { SetSafeWriteFault(nullptr); }
};

// A change refused because one of its files could not be written is in
// force nowhere: not the storage's part (the mail server, journalled), not
// the settings file's part (a sync interval), in memory or in either file.
TEST_F(ServerOptionsTest, AChangeRefusedForOneOfItsFilesIsInForceNowhere) {
    const NoWriteFault restore;
    // The settings file as the options in effect write it.
    const ServerOptionValues before = ViewOptions();
    ASSERT_EQ(Ask(rqSetServerOptions, GenerateServerOptions(before)).dwResult, rcOK);
    const std::string iniBefore = test::ReadTextFile(env_.settings.SettingsFile());
    const int intervalBefore = env_.settings.AutoSyncInterval;
    // The two edits land in different files, so a failure of either file must undo the part
    // belonging to the other.
    ServerOptionValues changed = before;
    changed.SMTPServer = "mail.changed.example";
    changed.AutoSyncIntervalAD = before.AutoSyncIntervalAD + 60;
    const struct {
        const char* name;
        SafeWriteFault fault;
    } refusals[] = {
        {"the settings file refused", &SettingsFileRefused},
        {"the settings journal refused", &DataFolderFull},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        SetSafeWriteFault(refusal.fault);
        const TCSDataPacket reply = Ask(rqSetServerOptions, GenerateServerOptions(changed));
        // Cleared right after the reply, so that the checks and the save below work with real
        // writes.
        SetSafeWriteFault(nullptr);
        EXPECT_EQ(reply.dwResult, rcError);
        // The error text must not reveal the server's folder path to the console.
        EXPECT_EQ(reply.GetText().find(test_.folder.Path().string()), std::string::npos)
            << reply.GetText();
        EXPECT_EQ(ViewOptions(), before);
        EXPECT_EQ(env_.settings.AutoSyncInterval, intervalBefore);
        EXPECT_EQ(storage_->SMTPSettings().SMTPServer(), before.SMTPServer);
        // Loads the storage from disk again, which would expose a journal entry left behind by the
        // refused change.
        EXPECT_EQ(test::SettingsOnDisk(env_.data.DataFolder())->SMTPSettings().SMTPServer(),
                  before.SMTPServer);
        EXPECT_EQ(test::ReadTextFile(env_.settings.SettingsFile()), iniBefore);
        // The disk takes writes again.
        env_.data.AutoSave();
        // The data must accept changes again before the next round; otherwise that refusal could
        // stem from this fault instead of its own.
        ASSERT_FALSE(env_.data.RefusesChanges());
    }
    // The same change succeeds once no fault is set, which ties the refusals above to the faults
    // and not to the document.
    const TCSDataPacket reply = Ask(rqSetServerOptions, GenerateServerOptions(changed));
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    EXPECT_EQ(storage_->SMTPSettings().SMTPServer(), "mail.changed.example");
    EXPECT_EQ(test::SettingsOnDisk(env_.data.DataFolder())->SMTPSettings().SMTPServer(),
              "mail.changed.example");
    EXPECT_NE(test::ReadTextFile(env_.settings.SettingsFile()), iniBefore);
}

}  // namespace
}  // namespace cv::server_options_test
