/*
 * Drives HandlerKit::Run the way a signed-in connection would and checks what comes of it in the
 * reply packet, the audit file, and the settings in memory and on disk. The fixture signs a user
 * in, builds a request from three lengths, and runs it with an action that can name a change,
 * throw or do nothing. Its context, packet, run flag and audit line count are shared by those
 * helpers, so SignIn has to come before Run, and a call to NewAuditLines before Run separates new
 * lines from old ones. Later tests go through the whole request table and through a real
 * dispatcher.
 */
#include "server/handlers/handler_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/event_log.h"
#include "platform/exceptions.h"
#include "platform/safe_write.h"
#include "platform/syserror.h"
#include "server/core/audit_log.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/ip_checker.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/server_state.h"
#include "server/core/text_store.h"
#include "server/core/user_session.h"
#include "server/handlers/handler_env.h"
#include "server/store/alerts.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/mail_sender.h"
#include "server/store/server_data.h"
#include "server/store/views.h"
#include "support/handler_test_env.h"
#include "support/recording_channel.h"
#include "support/settings_on_disk.h"
#include "support/temp_folder.h"

namespace cv::handler_kit_test {
namespace {

constexpr std::string_view kPeer = "10.0.0.7";

// Holds one server environment, one kit and one connection per test. Run calls the kit directly,
// so the reply is read from packet_; channel_ matters only when a dispatcher sends the reply.
class HandlerKitTest : public ::testing::Test {
  protected:
    // A signed-in connection of an account with these roles; console: a
    // Server Manager session.
    void SignIn(std::uint32_t roles, bool console = true) {
        // A new account object on each call keeps roles from an earlier sign-in out of the next
        // case.
        user_ = std::make_shared<TCRVUserObject>();
        user_->SetName("alice");
        user_->SetServerRoles(roles);
        user_->SetControlPanel(console);
        // The session shares user_, and the login code has to agree with the console flag set
        // above, since both describe the same kind of session.
        context_.SetClient(std::make_shared<TUserSession>(user_),
                           console ? rqLoginServerManager : rqLoginWindows, "session-alice");
        context_.PeerAddress = kPeer;
        // Puts the connection on the console port each time. A test that wants another port must
        // change LocalPort after SignIn, or this line overwrites it.
        context_.LocalPort = static_cast<std::uint16_t>(settings_.PortSrvMan);
    }

    // Runs the kit for a request; the action records that it ran.
    bool Run(std::uint32_t code, std::size_t text, std::size_t data, std::size_t data2,
             const HandlerKit::Action& action = {}) {
        // Starts from an empty packet because the kit writes its reply into the same object; an
        // old result or text could otherwise pass for the new one. The contents are filler, as
        // only the three lengths matter to the size checks.
        packet_ = TCSDataPacket();
        packet_.dwRequestType = code;
        packet_.SetText(std::string(text, 't'));
        packet_.SetDataText(std::string(data, 'd'));
        packet_.SetData2Text(std::string(data2, 'e'));
        // Cleared before the kit runs, so a request refused ahead of its action leaves it false.
        ran_ = false;
        return kit_.Run(context_, packet_, [&](HandlerCall& call) {
            // Set before the action is called, so an action that throws still counts as having
            // run.
            ran_ = true;
            // An empty std::function cannot be called, so it selects the default. That default
            // must set unchanged, because a row that changes the settings is refused when its
            // action neither names a change nor says there was none.
            if (action) {
                action(call);
            } else {
                // A stand-in that changes nothing says so.
                call.unchanged = true;
            }
        });
    }

    // An action's change: a group added, named first.
    void AddGroup(HandlerCall& call, const std::string& name) {
        // Takes no lock itself, so the request that uses it must already hold the storage lock
        // through its row; the sixteen threads further down depend on that.
        auto group = std::make_shared<TCRVGroupObject>();
        group->SetName(name);
        // The ID is what ties the announced change to the record. The kit works from it, whether
        // the group is to reach the disk or to be taken back.
        call.commit.Settings().Changing(*data_.Storage(), SettingsChanges::Kind::Group,
                                        group->ID());
        data_.Storage()->Groups().Append(group);
    }

    // The audit lines written since the last call.
    std::vector<std::string> NewAuditLines() {
        std::vector<std::string> lines;
        std::istringstream all(test::ReadTextFile(audit_.CurrentFileName()));
        std::string line;
        std::size_t index = 0;
        while (std::getline(all, line)) {
            // The index is compared before it is incremented, so it is zero-based here and equals
            // the number of lines once the loop ends.
            if (index++ >= seenLines_) {
                lines.push_back(line);
            }
        }
        seenLines_ = index;
        return lines;
    }

    // Must stay the first member: the references below bind to its parts and the kit is built from
    // its env, and members are initialised in the order they are declared.
    test::HandlerTestEnv test_;
    MemoryEventLog& events_ = test_.events;
    ServerLog& log_ = test_.log;
    const TextStore& texts_ = test_.texts;
    AuditLog& audit_ = test_.audit;
    TServerSettings& settings_ = test_.settings;
    ServerState& state_ = test_.state;
    TServerData& data_ = test_.data;
    HandlerKit kit_{test_.env};

    test::RecordingChannel channel_;
    // Keeps a pointer to channel_, which therefore has to be declared before it and destroyed
    // after it.
    TCVContext context_{&channel_};
    std::shared_ptr<TCRVUserObject> user_;
    TCSDataPacket packet_;
    bool ran_ = false;
    // Lines of the audit file already handed out; only NewAuditLines moves it.
    std::size_t seenLines_ = 0;
};

// Fixes the order of the checks by giving some requests two faults at once. Port and role come
// first with error 5, then the sizes with 24, then the mirror with 50. A request with the wrong
// role and a text of 256 gets 5, and one with a bad size on a mirror gets 24.
TEST_F(HandlerKitTest, RefusalsComeInOrderAndAreAnsweredAndAudited) {
    struct Case {
        const char* what;
        std::uint32_t code;
        std::uint32_t roles;
        bool console;
        bool otherPort;
        bool mustRestart;
        // As the cases use it, 0 is no mirroring, 1 a principal and 2 a mirror; only the mirror
        // refuses changes.
        int mirrorRole;
        // Lengths in characters, passed to Run as they are.
        std::size_t text, data, data2;
        std::uint32_t error;  // 0: the action runs
    };
    // The pair 255 and 256 marks the limit for the text of rqDeleteGroup: the first runs, the
    // second gets 24. The rebinding cases show that mustRestartServer opens the other port to a
    // console session but not to a client session.
    const Case cases[] = {
        {"allowed", rqDeleteGroup, srUserAdmin, true, false, false, 0, 255, 0, 0, 0},
        {"other port", rqDeleteGroup, srUserAdmin, true, true, false, 0, 1, 0, 0, 5},
        {"other port while rebinding", rqDeleteGroup, srUserAdmin, true, true, true, 0, 1, 0, 0, 0},
        {"other port while rebinding, client session", rqDeleteGroup, srUserAdmin, false, true,
         true, 0, 1, 0, 0, 5},
        {"no role, client session", rqGetServerStatus, 0, false, false, false, 0, 0, 0, 0, 5},
        {"no role, console session", rqGetServerStatus, 0, true, false, false, 0, 0, 0, 0, 0},
        {"wrong role before wrong size", rqDeleteGroup, srLogReader, true, false, false, 0, 256, 1,
         0, 5},
        {"text too long", rqDeleteGroup, srUserAdmin, true, false, false, 0, 256, 0, 0, 24},
        {"data must be empty", rqDeleteGroup, srUserAdmin, true, false, false, 0, 1, 1, 0, 24},
        {"data2 too long", rqRequestSealedAccess, 0, false, true, false, 0, 1, 1, 256, 24},
        {"size before mirror", rqDeleteGroup, srUserAdmin, true, false, false, 2, 1, 1, 0, 24},
        {"on a mirror", rqDeleteGroup, srUserAdmin, true, false, false, 2, 1, 0, 0, 50},
        // The next push would take these back.
        {"own password on a mirror", rqChangePassword, 0, false, false, false, 2, 9, 0, 0, 50},
        {"database rename on a mirror", rqModifyDatabase, srDBAdmin, true, false, false, 2, 1, 9, 0,
         50},
        {"seal request on a mirror", rqRequestSealedAccess, 0, false, false, false, 2, 1, 1, 1, 50},
        {"on a principal", rqDeleteGroup, srUserAdmin, true, false, false, 1, 1, 0, 0, 0},
        {"user administration on the client port", rqAddUser, srGroupAdmin, false, true, false, 0,
         5, 9, 0, 5},
        {"user administration on the console port", rqAddUser, srGroupAdmin, false, false, false, 0,
         5, 9, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignIn(c.roles, c.console);
        // Has to follow SignIn, which resets the port.
        if (c.otherPort) {
            context_.LocalPort = static_cast<std::uint16_t>(settings_.PortSrvMan + 1);
        }
        // Both values are written for each case, so a restart flag or mirror role from the case
        // before does not carry over.
        state_.mustRestartServer = c.mustRestart;
        settings_.MirrorRole = c.mirrorRole;
        NewAuditLines();
        const bool ok = Run(c.code, c.text, c.data, c.data2);
        const auto lines = NewAuditLines();
        EXPECT_EQ(ok, c.error == 0);
        EXPECT_EQ(ran_, c.error == 0);
        if (c.error == 0) {
            EXPECT_EQ(packet_.dwResult, rcOK);
            continue;
        }
        // Both conditions are needed. The case with a bad size on a mirror has role 2 as well, but
        // its error is 24 and so it carries the system's text.
        const std::string message = c.mirrorRole == 2 && c.error == 50
                                        ? texts_.Text("strMirrorTakesNoChanges")
                                        : SysErrorMessage(c.error);
        EXPECT_EQ(packet_.dwResult, rcError);
        EXPECT_EQ(packet_.GetText(), message);
        // The request's own data must not travel back with the refusal; the database rename case
        // sends 9 characters of data and still expects 0 here.
        EXPECT_EQ(packet_.dwDataSize() + packet_.dwDataSize2(), 0u);
        ASSERT_EQ(lines.size(), 1u);
        const RequestRow& row = *FindRequestRow(c.code);
        // The number in angle brackets is the syslog priority, facility times 8 plus severity,
        // with severity 3 for a refusal. Facility 1 gives 1 * 8 + 3 = 11, so the line starts with
        // "<11>1 ". Searching backwards from position 0 can match only at the start of the line.
        EXPECT_EQ(lines[0].rfind("<" + std::to_string(row.failureFacility * 8 + 3) + ">1 ", 0), 0u)
            << lines[0];
        // The row's event number stands directly before the structured data, so the leading space
        // and the bracket keep it from matching part of a longer number.
        EXPECT_NE(lines[0].find(" " + std::to_string(row.event) + " [cv@2020"), std::string::npos);
        EXPECT_NE(lines[0].find("reason=\"" + message + "\""), std::string::npos) << lines[0];
    }
}

// Covers three kinds of row: one that logs its success, one that logs failures only, and one that
// logs nothing either way.
TEST_F(HandlerKitTest, SuccessKeepsTheChangeAndWritesTheLineTheRowAsksFor) {
    SignIn(srServerAdmin);
    NewAuditLines();
    std::string alertId;
    // The offline flag is added to the code on purpose. The kit has to look the row up without it,
    // which the first check inside the action confirms.
    EXPECT_TRUE(Run(rqDeleteAlert | rqOfflineFlag, 3, 0, 0, [&](HandlerCall& call) {
        EXPECT_EQ(call.row.code, rqDeleteAlert);
        EXPECT_EQ(call.user->Name(), "alice");
        call.audit.objectId = "alert-1";
        auto alert = std::make_shared<TCRVAlertObject>();
        alertId = alert->ID();
        call.commit.Settings().Changing(*data_.Storage(), SettingsChanges::Kind::Alert, alertId);
        data_.Storage()->Alerts().Append(alert);
    }));
    // Its row changes the settings: the disk holds the change, nothing waits.
    EXPECT_NE(test::SettingsOnDisk(data_.DataFolder())->Alerts().FindByID(alertId), nullptr);
    // False means no change is still waiting for a later save.
    EXPECT_FALSE(data_.Modified());
    // Drops the line of the first deletion so that exactly one is left to count below.
    NewAuditLines();
    EXPECT_TRUE(Run(rqDeleteAlert, 3, 0, 0, [](HandlerCall& call) {
        call.audit.objectId = "alert-1";
        call.unchanged = true;
    }));
    auto lines = NewAuditLines();
    ASSERT_EQ(lines.size(), 1u);
    // Priority 14 is 1 * 8 + 6: the same facility as a failure with priority 11, but severity 6.
    EXPECT_EQ(lines[0].rfind("<14>1 ", 0), 0u) << lines[0];
    // This row's line names the account, alice; the failure line of rqGetUsers further down names
    // the session instead.
    EXPECT_NE(lines[0].find(" 612 [cv@2020 user=\"alice\" ip=\"10.0.0.7\""), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("objectID=\"alert-1\""), std::string::npos);

    // A row that logs failures only: nothing on success; its failure line
    // names the session.
    EXPECT_TRUE(Run(rqGetUsers, 0, 0, 0));
    EXPECT_TRUE(NewAuditLines().empty());
    EXPECT_FALSE(Run(rqGetUsers, 0, 0, 0, [](HandlerCall&) { throw Exception("view broke"); }));
    lines = NewAuditLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("user=\"session-alice\""), std::string::npos) << lines[0];

    // A row that never logs.
    EXPECT_FALSE(Run(rqGetLocalPolicy, 0, 0, 0, [](HandlerCall&) { throw Exception("x"); }));
    EXPECT_TRUE(NewAuditLines().empty());
}

// An exception from the action becomes an error reply with its message, and the change named
// before the throw is undone. That must hold whether the row or the action took the storage lock,
// so both kinds of request are run.
TEST_F(HandlerKitTest, AFailingActionIsAnsweredWithItsMessageAndWhatItChangedTakenBack) {
    SignIn(srSuperAdmin);
    // Under the row's lock, and under a lock of the action's own.
    for (const std::uint32_t code : {rqDeleteGroup, rqContinueServer}) {
        SCOPED_TRACE(code);
        NewAuditLines();
        std::string groupId;
        EXPECT_FALSE(Run(code, code == rqDeleteGroup ? 1 : 0, 0, 0, [&](HandlerCall& call) {
            const auto storage = data_.Storage();
            // Left empty for rqDeleteGroup, whose row already holds the lock. For
            // rqContinueServer, unwinding releases it on the way out of the action, so the kit no
            // longer finds it held when it handles the exception.
            std::optional<std::unique_lock<TCRVServerSettingsStorage>> own;
            if (code == rqContinueServer) {
                own.emplace(*storage);
            }
            auto group = std::make_shared<TCRVGroupObject>();
            groupId = group->ID();
            call.commit.Settings().Changing(*storage, SettingsChanges::Kind::Group, groupId);
            storage->Groups().Append(group);
            // Half-built reply data set just before the throw; the run after this loop checks that
            // such data is gone from the error reply.
            call.packet.SetDataText("partial");
            throw Exception("could not continue");
        }));
        EXPECT_EQ(data_.Storage()->Groups().FindByID(groupId), nullptr);
        EXPECT_EQ(packet_.GetText(), "could not continue");
    }
    NewAuditLines();
    // Names no change this time, which isolates the reply and the audit line from the taking back
    // of a record.
    EXPECT_FALSE(Run(rqContinueServer, 0, 0, 0, [](HandlerCall& call) {
        call.packet.SetDataText("partial");
        throw Exception("could not continue");
    }));
    EXPECT_FALSE(data_.Modified());
    EXPECT_EQ(packet_.dwResult, rcError);
    EXPECT_EQ(packet_.GetText(), "could not continue");
    EXPECT_EQ(packet_.dwDataSize(), 0u);
    const auto lines = NewAuditLines();
    ASSERT_EQ(lines.size(), 1u);
    // Facility 1, severity 2 for this one request.
    EXPECT_EQ(lines[0].rfind("<10>1 ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("reason=\"could not continue\""), std::string::npos);

    // A silent abort goes on to end the connection.
    EXPECT_THROW(Run(rqContinueServer, 0, 0, 0, [](HandlerCall&) { throw EAbort(); }), EAbort);
}

// After a save failed, a change is refused with the cause while reading goes
// on; and no reply names the server's folders.
TEST_F(HandlerKitTest, ChangesAreRefusedWithTheCauseOfAFailedSaveAndRepliesNameNoFolder) {
    SignIn(srServerAdmin);
    // Puts the data into the state that follows a failed save, without needing a real one. The
    // message quotes a path in the data folder so that the reply can be checked for leaving it
    // out.
    data_.RefuseChangesAfter(EOSError(112, "Cannot replace \"" +
                                               (data_.DataFolder() / "crv_srv.cfg").string() +
                                               "\": There is not enough space on the disk."));
    EXPECT_FALSE(Run(rqDeleteGroup, 1, 0, 0));
    // The refusal comes before the action, so there is nothing to take back.
    EXPECT_FALSE(ran_);
    EXPECT_EQ(packet_.GetText(), "There is not enough space on the disk.");
    EXPECT_TRUE(Run(rqGetUsers, 0, 0, 0));
    // Lifts the refusal, after which the same request that was turned down above goes through.
    data_.AcceptChanges();
    EXPECT_TRUE(Run(rqDeleteGroup, 1, 0, 0));

    const std::string storage = data_.StorageDir().string();
    // Pairs an exception, thrown by fail from inside the action, with the text the client is
    // expected to see.
    struct Case {
        const char* what;
        std::function<void()> fail;
        const char* reply;
    };
    const Case cases[] = {
        {"a failed file operation: its cause",
         [&] {
             // Carries a number as well as a text with a path, and only the cause may reach the
             // client. The next case has number 0, so there the reply is the part of the message
             // after the quoted path.
             throw EOSError(112, "Cannot replace \"" + storage +
                                     "/x.dbp\": There is not "
                                     "enough space on the disk.");
         },
         "There is not enough space on the disk."},
        {"no error number: the system's text",
         [&] { throw EOSError(0, "Cannot replace \"" + storage + "/x.dbp\": Is a directory"); },
         "Is a directory"},
        {"another message: the path relative to the folder",
         [&] {
             // The program folder is cut off the front of the quoted path: the full path of Logs
             // becomes just "Logs", and the rest of the sentence stays.
             throw Exception("Could not access directory \"" +
                             (data_.ProgramFolder() / "Logs").string() + "\".");
         },
         "Could not access directory \"Logs\"."},
        {"no path", [] { throw Exception("could not continue"); }, "could not continue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Run(rqDeleteGroup, 1, 0, 0, [&](HandlerCall&) { c.fail(); }));
        EXPECT_EQ(packet_.GetText(), c.reply);
    }
}

// Many administrators at once, each answered only once the settings file on
// disk holds its own change; one that cannot be written is refused, never
// answered as done.
TEST_F(HandlerKitTest, ASettingsChangeIsOnDiskBeforeItsAnswer) {
    SignIn(srServerAdmin);
    constexpr int kAskers = 16;
    std::vector<std::thread> askers;
    std::atomic<int> durable{0};
    for (int i = 0; i < kAskers; ++i) {
        // The loop variable is captured by value because it moves on while the threads run.
        // Context, channel and packet are local to each thread, as they belong to one connection;
        // the kit, the data and the user are shared.
        askers.emplace_back([&, i] {
            test::RecordingChannel channel;
            TCVContext context(&channel);
            context.SetClient(std::make_shared<TUserSession>(user_), rqLoginServerManager,
                              "session-alice");
            // Set by hand, since SignIn prepared only the fixture's own context.
            context.LocalPort = static_cast<std::uint16_t>(settings_.PortSrvMan);
            TCSDataPacket packet;
            packet.dwRequestType = rqAddGroup;
            const std::string name = "group " + std::to_string(i);
            const bool ok =
                kit_.Run(context, packet, [&](HandlerCall& call) { AddGroup(call, name); });
            // Reads the file as soon as Run returns. If an answer could come before its save, some
            // asker could miss its group and the total would fall short of 16.
            if (ok &&
                test::SettingsOnDisk(data_.DataFolder())->Groups().FindByName(name) != nullptr) {
                ++durable;
            }
        });
    }
    // All threads must have finished before the counter is compared and before the write fault
    // below is installed.
    for (std::thread& asker : askers) {
        asker.join();
    }
    EXPECT_EQ(durable, kAskers);

    // The data folder takes no writes: refused with the cause, the next
    // change too, nothing of them kept, and no reply names the folder.
    SetSafeWriteFault([](const std::filesystem::path&) noexcept { return EROFS; });
    NewAuditLines();
    // The first pass runs into the write error itself; the second comes after that failed save.
    // Both have to end in a refusal with the group gone from memory.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(Run(rqAddGroup, 0, 0, 0, [&](HandlerCall& call) { AddGroup(call, "x"); }));
        EXPECT_EQ(data_.Storage()->Groups().FindByName("x"), nullptr);
        EXPECT_EQ(packet_.dwResult, rcError);
        EXPECT_FALSE(packet_.GetText().empty());
        EXPECT_EQ(packet_.GetText().find(data_.ProgramFolder().string()), std::string::npos)
            << packet_.GetText();
        const auto lines = NewAuditLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("<11>1 ", 0), 0u) << lines[0];
    }
    SetSafeWriteFault(nullptr);
    // Clearing the fault does not clear the refusal: it outlasts the write error that caused it,
    // as the earlier test lifts it with AcceptChanges.
    EXPECT_TRUE(data_.RefusesChanges());
    // A change that needs no settings file is answered as before.
    EXPECT_TRUE(Run(rqDisconnectUser, 3, 0, 0));
}

// What the table says is what the kit does, row by row: a row that changes
// the settings is answered only once the record of what its action named is
// on disk, and refused when its action named nothing; any other row keeps
// nothing an action names, so one that names an object is refused and the
// object taken back.
TEST_F(HandlerKitTest, EveryRowIsAnsweredAsItsDurabilitySays) {
    // Combines the roles so that no row is refused for a missing one; what remains to decide the
    // result is how the row treats changes.
    SignIn(srSuperAdmin | srServerAdmin | srDBAdmin | srUserAdmin | srADOperator | srLogReader |
           srGroupAdmin);
    auto group = std::make_shared<TCRVGroupObject>();
    group->SetName("named");
    group->SetDescription("before");
    const std::string groupId = group->ID();
    // Added directly rather than through a request, so nothing names it to the kit. SetModified
    // and MakeSettingsDurable bring it to disk instead.
    data_.Storage()->Groups().Append(group);
    data_.SetModified();
    // Stops the test on failure, because the loop dereferences the group it looks up in the file
    // without checking for null.
    ASSERT_TRUE(data_.MakeSettingsDurable());
    std::size_t settingsRows = 0;
    for (const RequestRow& row : kRequestTable) {
        // These codes belong to connections without a session, while the context here is signed
        // in.
        if (row.gate == RequestGate::BeforeSignIn) {
            continue;
        }
        SCOPED_TRACE(std::string(row.name));
        settingsRows += row.changesSettings ? 1 : 0;
        // Its action names nothing and does not say it changed nothing.
        EXPECT_EQ(Run(row.code, 0, 0, 0, [](HandlerCall&) {}), !row.changesSettings);
        if (row.changesSettings) {
            EXPECT_EQ(packet_.dwResult, rcError);
            EXPECT_EQ(packet_.GetText(), SysErrorMessage(1003));
        }
        // Its action names the group and changes it, under the lock the row
        // holds or, for a row that takes its own, under the exclusive one.
        const std::string description(row.name);
        const bool answered = Run(row.code, 0, 0, 0, [&](HandlerCall& call) {
            const auto storage = data_.Storage();
            std::optional<std::unique_lock<TCRVServerSettingsStorage>> own;
            if (row.lock == StorageLock::None) {
                own.emplace(*storage);
            }
            call.commit.Settings().Changing(*storage, SettingsChanges::Kind::Group, groupId);
            storage->Groups().FindByID(groupId)->SetDescription(description);
        });
        EXPECT_EQ(answered, row.changesSettings);
        const auto onDisk = test::SettingsOnDisk(data_.DataFolder());
        // Taken from memory, to be compared along with the copy on disk; the two must agree on
        // whether the change was kept.
        const std::string kept = data_.Storage()->Groups().FindByID(groupId)->Description();
        if (row.changesSettings) {
            // Answered with the record already on disk.
            EXPECT_EQ(onDisk->Groups().FindByID(groupId)->Description(), description);
            EXPECT_EQ(kept, description);
        } else {
            EXPECT_EQ(packet_.GetText(), SysErrorMessage(1003));
            // What stays is the description from the last row that was allowed to change it, or
            // "before" if there was none yet.
            EXPECT_NE(onDisk->Groups().FindByID(groupId)->Description(), description);
            EXPECT_NE(kept, description);
        }
    }
    // Guards against an empty success: if the table lost its changesSettings flags, the loop would
    // have hardly any durable row to check.
    EXPECT_GE(settingsRows, 30u);
    // The event log names the faulty row.
    const auto entries = events_.Entries();
    // The entry stems from the empty action above, run for the row of rqAddGroup.
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
        return entry.text.find("rqAddGroup changes the settings") != std::string::npos;
    }));
}

// Registration is where a wrong route is caught: a sign-in code, a code without a row, and a
// handler group other than the one the row names all throw.
TEST_F(HandlerKitTest, RoutesOnlySessionCodesOfTheTableForTheGroupTheirRowsName) {
    TRequestDispatcher dispatcher(state_, texts_, &log_);
    EXPECT_THROW(kit_.RouteStandIn(dispatcher, rqLoginWindows, [](HandlerCall&) {}), Exception);
    EXPECT_THROW(kit_.RouteStandIn(dispatcher, 0x18099, [](HandlerCall&) {}), Exception);
    // A group that routes a code its row does not name it for.
    struct NotTheAlertsGroup {
    } other;
    EXPECT_THROW(kit_.Route(other, dispatcher, rqGetAlerts, [](HandlerCall&) {}), Exception);
    EXPECT_EQ(dispatcher.RegisteredBy(rqGetAlerts), nullptr);
    SignIn(srServerAdmin);
    // Routes without a handler group to compare with the row. The action needs no unchanged flag,
    // as this row does not change the settings.
    kit_.RouteStandIn(dispatcher, rqGetAlerts,
                      [](HandlerCall& call) { call.packet.SetText("alerts"); });
    TCSDataPacket request;
    request.dwRequestType = rqGetAlerts;
    // The reply goes out through the context's channel, so it is read from there and not from the
    // request packet.
    dispatcher.DispatchRequest(context_, request);
    const TCSDataPacket reply = channel_.LastReply();
    EXPECT_EQ(reply.dwResult, rcOK);
    EXPECT_EQ(reply.GetText(), "alerts");
}

}  // namespace
}  // namespace cv::handler_kit_test
