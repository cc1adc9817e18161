/*
 * Checks how alert definitions are matched against server events and turned into event log records
 * and mail. A shared fixture builds one storage with users, nested groups and a database, and
 * gives the alert engine a recording mail queue and a clock the tests can move. Most tests add
 * alerts to that storage, raise an event or run the expiry check, then compare the recorded mails
 * and log entries. The last test replaces the recording queue with the sender thread and a local
 * SMTP sink, so the composed text is followed through delivery.
 */
#include "server/store/alerts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/passfile/passfile.h"
#include "platform/datetime.h"
#include "platform/event_log.h"
#include "platform/text.h"
#include "server/core/server_log.h"
#include "server/core/text_store.h"
#include "server/store/mail_sender.h"
#include "support/smtp_sink.h"
#include "support/temp_folder.h"

namespace cv::alerts_test {
namespace {

// Holds owned strings because AddMessage receives views, which need not outlive the call.
struct RecordedMail {
    std::string recipients;
    std::string subject;
    std::string body;
};

// Keeps what would be sent; refuses what the real queue refuses.
class RecordingMail final : public MailQueue {
  public:
    // The recipient list is parsed only for its failure: a bad list throws before push_back, so a
    // refused mail never appears in mails.
    void AddMessage(std::string_view recipients, std::string_view subject,
                    std::string_view body) override {
        (void)ParseRecipients(recipients);
        mails.push_back({std::string(recipients), std::string(subject), std::string(body)});
    }
    std::vector<RecordedMail> mails;
};

// Keeps raw pointers into storage_ across later Add calls, so the storage's collections must not
// move their elements when they grow.
class Alerts : public ::testing::Test {
  protected:
    Alerts() {
        user_ = &storage_->Users().Add();
        user_->SetName("anna");
        user_->SetCurrentIP("192.0.2.7");
        group_ = &storage_->Groups().Add();
        inner_ = &storage_->Groups().Add();
        // Makes nested_ a member of group_ only by way of inner_, while user_ joins group_
        // directly. The matching table needs both to tell direct from indirect membership.
        inner_->AddMemberOf(group_->ID());
        nested_ = &storage_->Users().Add();
        nested_->AddMemberOf(inner_->ID());
        user_->AddMemberOf(group_->ID());

        database_ = &storage_->FileObjects().Add();
        database_->SetName("Finance");
        // Must come before the dereference below, which binds to the pass file handed over here.
        database_->SetFileData(std::make_unique<TPassFile>());
        TPassFile& data = *database_->FileData();
        folder_ = &data.Passwords().Add();
        folder_->ID = "Banking";
        folder_->IsGroup = true;
        // Builds Banking, Cards and Visa as three levels, so a filter on the top folder has to
        // look past direct children to reach deep_. The entry outside_ sits beside the folder as
        // the counterexample.
        TInfo2Item& sub = folder_->SubItems().Add();
        sub.ID = "Cards";
        sub.IsGroup = true;
        deep_ = &sub.SubItems().Add();
        deep_->ID = "Visa";
        outside_ = &data.Passwords().Add();
        outside_->ID = "Mail";
    }

    // Two recipients are the default so that tests can see them joined into one mail. An empty
    // list is accepted here and only matters once the alert is raised.
    TCRVAlertObject& AddAlert(TAlertType kind, std::vector<std::string> recipients = {
                                                   "ops@corp.example", "sec@corp.example"}) {
        TCRVAlertObject& alert = storage_->Alerts().Add();
        alert.SetAlertType(kind);
        alert.Recipients() = std::move(recipients);
        alert.SetDescription("Watch this");
        return alert;
    }

    // Returns copies in logging order, so index 1 is the second record of that type even if other
    // types were logged in between.
    std::vector<MemoryEventLog::Entry> Events(EventType type) const {
        std::vector<MemoryEventLog::Entry> result;
        for (const auto& entry : events_.Entries()) {
            if (entry.type == type) {
                result.push_back(entry);
            }
        }
        return result;
    }

    test::TempFolder temp_;
    MemoryEventLog events_;
    // Members are constructed in declaration order: events_ has to precede log_, and log_, texts_
    // and mail_ have to precede alerts_, which is given all three.
    ServerLog log_{events_, temp_.Path()};
    TextStore texts_;
    RecordingMail mail_;
    std::shared_ptr<TCRVServerSettingsStorage> storage_ =
        std::make_shared<TCRVServerSettingsStorage>();
    double now_ = EncodeDateTime(2026, 12, 14, 9, 30, 0, 0);
    // Both lambdas read the members when called, so a test that changes now_ moves the engine's
    // clock without building a new engine.
    ServerAlerts alerts_{log_, texts_, mail_, [this] { return storage_; }, [this] { return now_; }};
    TCRVUserObject* user_;
    TCRVUserObject* nested_;
    TCRVGroupObject* group_;
    TCRVGroupObject* inner_;
    TCRVFileObject* database_;
    TInfo2Item* folder_;
    TInfo2Item* deep_;
    TInfo2Item* outside_;
};

TEST_F(Alerts, MatchingRules) {
    struct Event {
        // A default Event has a null user, a null database and empty strings, which the table uses
        // for "nothing given".
        const TCRVUserObject* user = nullptr;
        const TCRVFileObject* database = nullptr;
        std::string entry;
        std::string parameter;
    };
    struct Case {
        const char* name;
        TAlertType kind;
        std::function<void(TCRVAlertObject&)> define;
        TAlertType eventKind;
        std::function<Event()> event;
        bool fires;
    };
    const auto none = [](TCRVAlertObject&) {};
    const auto files = [this](TCRVAlertObject& a) {
        a.SetUseSelFiles(true);
        // The ID is lower-cased on purpose: the case still has to match, so IDs are compared
        // without regard to case. The user and entry filters are tried the same way.
        a.SelectedFiles() = {LowerCaseAscii(database_->ID())};
    };
    const auto otherFile = [](TCRVAlertObject& a) {
        a.SetUseSelFiles(true);
        a.SelectedFiles() = {"0BADF00D-0000-0000-0000-000000000000"};
    };
    const auto users = [](std::string id) {
        // Captures the ID by value, because the returned function runs after the argument is gone.
        return [id](TCRVAlertObject& a) {
            a.SetUseSelUsers(true);
            a.SelectedUsers() = {id};
        };
    };
    const auto entries = [this](TCRVAlertObject& a) {
        a.SetUseSelEntries(true);
        a.SelectedEntries().Add().SetID(LowerCaseAscii(folder_->FingerPrint));
    };
    const auto params = [](std::string value) {
        return [value](TCRVAlertObject& a) { a.SetParams(value); };
    };
    const auto in = [this](std::string entry = {}) {
        return [this, entry] { return Event{user_, database_, entry, {}}; };
    };
    // Size changes compare inclusively: with a parameter of 20, an amount of 15 stays silent and
    // 20 fires. With an empty or non-numeric parameter the limit is 10, so 9 stays silent and 10
    // fires. Bulk deletion differs: an amount of 0 or "many" fires even against 50.
    const auto amount = [](std::string value) {
        return [value] { return Event{nullptr, nullptr, {}, value}; };
    };
    // A filter excludes an event only if the event names something to test. With another file
    // selected, an event for database_ is dropped, but one with no database still fires; missing
    // users and entries behave alike. An entry filter covers the chosen folder itself and
    // everything below it, while a group filter covers direct members only.
    const Case cases[] = {
        {"another kind", taUserAdded, none, taUserDeleted, in(), false},
        {"no filter", taUserAdded, none, taUserAdded, in(), true},
        {"listed database", taFileSent, files, taFileSent, in(), true},
        {"other database", taFileSent, otherFile, taFileSent, in(), false},
        {"no database given", taFileSent, otherFile, taFileSent, [] { return Event{}; }, true},
        {"listed user in other case", taConnectUser, users(LowerCaseAscii(user_->ID())),
         taConnectUser, in(), true},
        {"direct group", taConnectUser, users(group_->ID()), taConnectUser, in(), true},
        {"group inside the group", taConnectUser, users(group_->ID()), taConnectUser,
         [this] {
             return Event{nested_, nullptr, {}, {}};
         },
         false},
        {"no user given", taConnectUser, users("nobody"), taConnectUser, [] { return Event{}; },
         true},
        {"entry deep below the folder", taPasswordAccessed, entries, taPasswordAccessed,
         in(deep_->FingerPrint), true},
        {"entry outside the folder", taPasswordAccessed, entries, taPasswordAccessed,
         in(outside_->FingerPrint), false},
        {"the folder itself", taPasswordAccessed, entries, taPasswordAccessed,
         in(folder_->FingerPrint), true},
        {"no entry given", taPasswordAccessed, entries, taPasswordAccessed, in(), true},
        {"size change below the threshold", taDBSizeChanges, params("20"), taDBSizeChanges,
         amount("15"), false},
        {"size change at the threshold", taDBSizeChanges, params("20"), taDBSizeChanges,
         amount("20"), true},
        {"default threshold not reached", taDBSizeChanges, params(""), taDBSizeChanges, amount("9"),
         false},
        {"default threshold reached", taDBSizeChanges, params("x"), taDBSizeChanges, amount("10"),
         true},
        {"bulk deletion without amount", taMultipleDeletion, params("50"), taMultipleDeletion,
         amount("0"), true},
        {"bulk deletion amount no number", taMultipleDeletion, params("50"), taMultipleDeletion,
         amount("many"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Alerts and mails are reset for each case, since an alert left from an earlier row could
        // also fire and spoil the count. Users, groups and the database stay.
        storage_->Alerts().Clear();
        mail_.mails.clear();
        c.define(AddAlert(c.kind));
        const Event e = c.event();
        alerts_.EnumAlerts(e.user, c.eventKind, "event", e.database, e.entry, e.parameter);
        // One mail is expected although the alert has two recipients, because they share a single
        // message.
        EXPECT_EQ(mail_.mails.size(), c.fires ? 1u : 0u);
    }
}

TEST_F(Alerts, ComposesRecordAndMail) {
    AddAlert(taUserAdded);
    AddAlert(taFailedConnectAdmin, {"ops@corp.example"});
    // Each event matches just one of the two alerts by kind, so mails[0] belongs to the added user
    // and mails[1] to the failed connect.
    alerts_.EnumAlerts(user_, taUserAdded, "User \"ben\" added.");
    alerts_.EnumAlerts(nullptr, taFailedConnectAdmin, "Bad password.");

    ASSERT_EQ(mail_.mails.size(), 2u);
    EXPECT_EQ(mail_.mails[0].recipients, "ops@corp.example,sec@corp.example");
    EXPECT_EQ(mail_.mails[0].subject, "Corvane Server Notification - A new user has been added.");
    EXPECT_EQ(mail_.mails[0].body, "Notification Time: " + DateTimeToStr(now_) +
                                       "\r\n"
                                       "Notification Type: A new user has been added.\r\n"
                                       "IP Address: 192.0.2.7\r\n"
                                       "User Name: anna\r\n"
                                       "\r\n"
                                       "Message: User \"ben\" added.\r\n"
                                       "\r\n"
                                       "Notes: Watch this\r\n");
    // Without a user both the address and name lines drop out, so the blank line moves from index
    // 4 to index 2.
    EXPECT_EQ(TextToLines(mail_.mails[1].body)[2], "");  // no user lines

    const auto information = Events(EventType::Information);
    ASSERT_EQ(information.size(), 1u);
    EXPECT_EQ(information[0].category, 4);
    EXPECT_EQ(information[0].eventId, 0x40000100u);
    // The log record and the mail carry the same text, so a change to the layout affects both.
    EXPECT_EQ(information[0].text, mail_.mails[0].body);
    const auto warnings = Events(EventType::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].eventId, 0x80000101u);
    EXPECT_TRUE(Events(EventType::Error).empty());
}

TEST_F(Alerts, FailuresBecomeErrorRecordsOnly) {
    // With no recipients the alert fails before any mail or ordinary record is produced, leaving
    // the error as the sole log entry.
    AddAlert(taGroupAdded, {});
    AddAlert(taGroupDeleted, {"not an address"});
    alerts_.EnumAlerts(nullptr, taGroupAdded, "x");
    EXPECT_TRUE(mail_.mails.empty());
    ASSERT_EQ(events_.Entries().size(), 1u);
    EXPECT_EQ(events_.Entries()[0].type, EventType::Error);
    EXPECT_EQ(events_.Entries()[0].eventId, 0xC0000102u);
    EXPECT_EQ(events_.Entries()[0].text,
              "Failed to process alert \"A new group has been added.\". Error: No email "
              "recipients defined..");

    alerts_.EnumAlerts(nullptr, taGroupDeleted, "x");
    EXPECT_TRUE(mail_.mails.empty());
    const auto errors = Events(EventType::Error);
    ASSERT_EQ(errors.size(), 2u);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the parser's own wording open.
    EXPECT_EQ(errors[1].text.rfind("Failed to send email to \"not an address\". Error: ", 0), 0u);

    // A blank recipient list is reported through the return value; no exception reaches the
    // caller.
    EXPECT_FALSE(alerts_.QueueMail(" ", "S", "B"));
    EXPECT_TRUE(alerts_.QueueMail("ops@corp.example", "S", "B"));
}

TEST_F(Alerts, ExpiringEntriesOncePerDay) {
    TCRVAlertObject& alert = AddAlert(taEntryExpires);
    alert.SetParams("7");
    // Dates are whole days, with the time in the fraction. Dropping it gives midnight, so the
    // window of 7 days includes today + 6 and leaves out today + 8.
    const double today = std::floor(now_);
    deep_->EDate = today + 6;
    outside_->EDate = today + 8;
    TInfo2Item& expired = database_->FileData()->Passwords().Add();
    expired.ID = "Old";
    // Long expired entries still count as due, which makes the total 2. The entry without a date
    // and the one in the trash can are left out.
    expired.EDate = today - 30;
    database_->FileData()->Passwords().Add().ID = "Forever";
    TInfo2Item& trashed = database_->FileData()->TrashCan().Add();
    trashed.EDate = today + 1;

    {
        // As a database creation calls it: with the storage's lock held exclusively.
        const std::unique_lock lock(*storage_);
        alerts_.CheckExpiringEntries(*database_);
    }
    // A failure inside the check would show up as an error record, so an empty list shows that it
    // ran through under the exclusive lock.
    EXPECT_TRUE(Events(EventType::Error).empty());
    ASSERT_EQ(mail_.mails.size(), 1u);
    const auto lines = TextToLines(mail_.mails[0].body);
    ASSERT_GE(lines.size(), 8u);
    // No user is involved, so the message starts at index 3, followed by one line per due entry in
    // database order.
    EXPECT_EQ(lines[3],
              "Message: Database \"Finance\" contains 2 entries which may expire in the next 7 "
              "days.");
    EXPECT_EQ(lines[4], "Entry \"Visa\" expires on " + DateToStr(today + 6) + ".");
    EXPECT_EQ(lines[5], "Entry \"Old\" expires on " + DateToStr(today - 30) + ".");
    EXPECT_TRUE(database_->FileModified());
    EXPECT_DOUBLE_EQ(database_->FileData()->LastExpiryCheck, now_);

    // Later the same day nothing new; the next day the check runs again.
    const std::shared_lock lock(*storage_);
    // The clock goes from 9:30 to 21:30 here, still the same day. The next step of 0.2 reaches
    // 02:18 on the following day, so the check repeats after under 17 hours: the calendar day
    // counts, not elapsed time.
    now_ += 0.5;
    alerts_.CheckExpiringEntries(*database_);
    EXPECT_EQ(mail_.mails.size(), 1u);
    now_ += 0.2;
    alerts_.CheckExpiringEntries(*database_);
    EXPECT_EQ(mail_.mails.size(), 2u);
}

TEST_F(Alerts, ExpiryCheckWithNothingDueChangesNothingOnDisk) {
    TCRVAlertObject& alert = AddAlert(taEntryExpires);
    alert.SetParams("7");
    alert.SetUseSelEntries(true);
    alert.SelectedEntries().Add().SetID(folder_->FingerPrint);
    outside_->EDate = std::floor(now_) + 1;  // due, but not in the chosen folder

    const std::shared_lock lock(*storage_);
    alerts_.CheckExpiringEntries(*database_);
    EXPECT_TRUE(mail_.mails.empty());
    // The check time is stored even when nothing is due, but the database is not marked as
    // modified for that alone.
    EXPECT_FALSE(database_->FileModified());
    EXPECT_DOUBLE_EQ(database_->FileData()->LastExpiryCheck, now_);
}

TEST_F(Alerts, RaisedAlertReachesARealMailServer) {
    test::SmtpSink sink;
    TSMTPSettings& smtp = storage_->SMTPSettings();
    smtp.SetSMTPServer("127.0.0.1");
    smtp.SetSMTPPort(sink.Port());
    smtp.SetSenderEMail("server@corp.example");
    MailSenderOptions options;
    options.logFolder = temp_ / "Log";
    // A short cycle keeps the wait for the sender thread brief.
    options.cycle = std::chrono::milliseconds(20);
    TEmailSenderThread sender([this] { return storage_; }, log_, options);
    // No clock is passed, so the time line of this mail is not compared below.
    ServerAlerts alerts(log_, texts_, sender, [this] { return storage_; });
    AddAlert(taConnectAdmin);

    alerts.EnumAlerts(user_, taConnectAdmin, "Signed in from the console.");
    // Delivery happens on the sender's thread, so the test has to wait for the message before
    // inspecting it.
    const auto messages = sink.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["rcpt_tos"], nlohmann::json({"ops@corp.example", "sec@corp.example"}));
    EXPECT_EQ(messages[0]["subject"],
              "Corvane Server Notification - The server administrator has connected.");
    const auto lines = TextToLines(messages[0]["body"].get<std::string>());
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1], "Notification Type: The server administrator has connected.");
    EXPECT_EQ(lines[3], "User Name: anna");
    EXPECT_EQ(lines[5], "Message: Signed in from the console.");
    EXPECT_EQ(lines[7], "Notes: Watch this");
}

}  // namespace
}  // namespace cv::alerts_test
