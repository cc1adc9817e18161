/*
 * Decides which alert definitions an event matches, then records each match in the event log and
 * queues a mail for it. EnumAlerts filters the definitions held by the current settings storage
 * and hands each match to RaiseAlert, which composes the text, logs it and passes it to QueueMail.
 * CheckExpiringEntries makes its own events from a database's expiry dates and goes straight to
 * RaiseAlert. The definitions are read under the storage's lock, taken here or already held by the
 * caller, and a database's entries under the database's own lock. Failures end as error records in
 * the log instead of reaching the reporting thread.
 */
#include "server/store/alerts.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/passfile/passfile.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/numformat.h"
#include "platform/text.h"
#include "server/core/server_log.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/store/mail_sender.h"

namespace cv {

namespace {

// Indexed by the TAlertType value, so the order must follow the enum: position 0 is
// taFailedConnectAdmin and position 28 is taEntryExpires. A key inserted in the middle shifts the
// text of each kind after it.
constexpr std::string_view kKindKeys[] = {
    "strSFailedConnectAdmin",
    "strSFailedConnectClient",
    "strSServerPolicyModified",
    "strSServerOptionsModified",
    "strSFileAdded",
    "strSFileDeleted",
    "strSFileModified",
    "strSUserAdded",
    "strSUserDeleted",
    "strSUserModified",
    "strSGroupAdded",
    "strSGroupDeleted",
    "strSGroupModified",
    "strSAlertAdded",
    "strSAlertDeleted",
    "strSAlertModified",
    "strSConnectAdmin",
    "strSConnectUser",
    "strSFileSent",
    "strSPasswordAdded",
    "strSPasswordDeleted",
    "strSPasswordModified",
    "strSFolderAdded",
    "strSFolderDeleted",
    "strSFolderModified",
    "strSBackupCreated",
    "strSPasswordAccessed",
    "strSUserDisabled",
    "strSEntryExpires",
    "strSMultipleDeletion",
    "strSDBSizeChanges",
};
// Continues the numbering where kKindKeys ends: kinds 31 to 33 use index kind - 31. These are the
// texts themselves, not keys for the text store.
constexpr std::string_view kPermissionTexts[] = {
    "A new permission has been added",
    "A permission has been modified",
    "A permission has been deleted",
};
// 31 keys and 3 texts must add up to 34. This catches a kind added without a text, but not two
// entries in the wrong order.
static_assert(std::size(kKindKeys) + std::size(kPermissionTexts) == kAlertTypeCount);

// A decimal integer, or fallback when the text is empty or no number.
std::int64_t ToInt(std::string_view text, std::int64_t fallback) noexcept {
    std::int64_t value = 0;
    return TryStrToInt64(text, value) ? value : fallback;
}

// Linear search with SameText instead of ==. The same list of selected users is searched for a
// user's ID and for the names of the user's groups.
bool ListHas(const std::vector<std::string>& lines, std::string_view value) {
    return std::any_of(lines.begin(), lines.end(),
                       [value](const std::string& line) { return SameText(line, value); });
}

// Climbs from the item itself to the root, so selecting a folder covers everything at any depth
// below it.
bool SelectedInTree(const TCRVAlertEntries& selected, const TInfo2Item& item) {
    for (const TInfo2Item* at = &item; at != nullptr; at = at->ParentItem()) {
        if (selected.FindEntry(at->FingerPrint) >= 0) {
            return true;
        }
    }
    return false;
}

// Entries (not folders) of the tree, folders before their contents, whose
// expiry date is set and earlier than limit.
void CollectExpiring(const TInfo2Items& items, const TCRVAlertObject& alert, double limit,
                     const TextStore& texts, std::vector<std::string>& lines) {
    // The selection is tested on entries only. An unselected folder must still be searched,
    // because a selected entry may lie inside it.
    for (const TInfo2Item& item : items) {
        if (item.IsGroup) {
            CollectExpiring(item.SubItems(), alert, limit, texts, lines);
            continue;
        }
        // Dates up to 1.0 count as not set. The limit is exclusive and there is no lower bound at
        // today: with today 45000 and 7 days the limit is 45007, so 45006 and the long expired
        // 44000 are listed, and 45007 is not.
        if (item.EDate > 1.0 && item.EDate < limit &&
            (!alert.UseSelEntries() || SelectedInTree(alert.SelectedEntries(), item))) {
            lines.push_back(FormatText(texts.Text("IDS_371"), {item.ID, DateToStr(item.EDate)}));
        }
    }
}

}  // namespace

// The kind is a plain integer here, so both tables are guarded by range checks before they are
// indexed; 34 or -1 comes back as "34" or "-1".
std::string AlertTypeText(const TextStore& texts, std::int32_t kind) {
    if (kind >= 0 && kind < static_cast<std::int32_t>(std::size(kKindKeys))) {
        return texts.Text(kKindKeys[kind]);
    }
    if (kind >= taPermissionAdded && kind <= taPermissionDeleted) {
        return std::string(kPermissionTexts[kind - taPermissionAdded]);
    }
    return std::to_string(kind);
}

ServerAlerts::ServerAlerts(ServerLog& log, const TextStore& texts, MailQueue& mail,
                           SettingsSource settings, Clock clock)
    : log_(log),
      texts_(texts),
      mail_(mail),
      settings_(std::move(settings)),
      clock_(std::move(clock)) {}

// The cv:: qualifier is needed: a plain Now() would find this member and call itself without end.
double ServerAlerts::Now() const {
    return clock_ ? clock_() : cv::Now();
}

void ServerAlerts::LogError(std::string_view text) noexcept {
    log_.LogMessage(text, EventType::Error, EventCategory::Mail, kEventIdError);
}

// The filters are combined with "and", and one event can raise several definitions. A null user or
// database, or an empty fingerprint, switches off the filter that depends on it.
void ServerAlerts::EnumAlerts(const TCRVUserObject* user, TAlertType kind, std::string_view message,
                              const TCRVFileObject* database, std::string_view entryFingerprint,
                              std::string_view parameter, bool storageLocked) noexcept {
    try {
        // The entry and the folders above it, found before the storage's
        // lock is taken.
        std::vector<std::string> entryTree;
        if (!entryFingerprint.empty()) {
            // The fingerprint goes in before the lookup, so a definition that selects the entry
            // directly still matches when no database is given or the entry is no longer in its
            // data.
            entryTree.emplace_back(entryFingerprint);
            const TPassFile* data = database != nullptr ? database->FileData() : nullptr;
            if (const TInfo2Item* item =
                    data != nullptr ? data->FindItem(entryFingerprint) : nullptr) {
                for (const TInfo2Item* at = item->ParentItem(); at != nullptr;
                     at = at->ParentItem()) {
                    entryTree.push_back(at->FingerPrint);
                }
            }
        }
        // An empty or non-numeric parameter becomes 0, which turns the threshold test below off.
        const std::int64_t amount = ToInt(parameter, 0);

        const std::shared_ptr<TCRVServerSettingsStorage> storage = settings_();
        if (storage == nullptr) {
            return;
        }
        // Declared after the storage pointer, so the lock is released before that reference to the
        // storage is dropped. With storageLocked it stays unlocked and the caller's hold protects
        // the loop.
        std::shared_lock<TCRVServerSettingsStorage> lock(*storage, std::defer_lock);
        if (!storageLocked) {
            lock.lock();
        }
        for (const TCRVAlertObject& alert : storage->Alerts()) {
            if (alert.AlertType() != kind) {
                continue;
            }
            if (alert.UseSelFiles() && database != nullptr &&
                !ListHas(alert.SelectedFiles(), database->ID())) {
                continue;
            }
            // Only direct groups count: groups inside groups do not.
            if (alert.UseSelUsers() && user != nullptr &&
                !ListHas(alert.SelectedUsers(), user->ID()) &&
                std::none_of(user->MemberOfGroups().begin(), user->MemberOfGroups().end(),
                             [&alert](const std::string& group) {
                                 return ListHas(alert.SelectedUsers(), group);
                             })) {
                continue;
            }
            if (alert.UseSelEntries() && !entryTree.empty() &&
                std::none_of(entryTree.begin(), entryTree.end(), [&alert](const std::string& id) {
                    return alert.SelectedEntries().FindEntry(id) >= 0;
                })) {
                continue;
            }
            // With Params "25" a parameter of 24 is skipped and 25 raises the alert; with Params
            // empty the threshold is 10. A parameter of 0 passes, as no amount was given.
            if ((kind == taMultipleDeletion || kind == taDBSizeChanges) && amount >= 1 &&
                amount < ToInt(alert.Params(), 10)) {
                continue;
            }
            // Runs under the storage's lock, since the alert is a reference into the storage.
            // RaiseAlert keeps its failures to itself, so one bad definition does not stop those
            // after it.
            RaiseAlert(user, alert, message);
        }
    } catch (const std::exception& error) {
        LogError(FormatText(texts_.Text("IDS_130"),
                            {AlertTypeText(texts_, kind), OneLine(error.what())}));
    } catch (...) {
    }
}

void ServerAlerts::RaiseAlert(const TCRVUserObject* user, const TCRVAlertObject& alert,
                              std::string_view message) noexcept {
    // Declared outside the try so that the handler can name the kind; it stays empty when looking
    // up the text is what failed.
    std::string kindText;
    try {
        kindText = AlertTypeText(texts_, alert.AlertType());
        std::string recipients;
        // Joins the lines with commas and drops blank ones: "a", " ", "b" gives "a,b", without an
        // empty address between.
        for (const std::string& line : alert.Recipients()) {
            if (line.find_first_not_of(" \t") != std::string::npos) {
                recipients += (recipients.empty() ? "" : ",") + line;
            }
        }
        // Thrown before the record is written, so a definition without recipients leaves only the
        // error in the event log, not the alert itself.
        if (recipients.empty()) {
            throw Exception(texts_.Text("IDS_120"));
        }
        const std::string subject = texts_.Text("IDS_121") + kindText;
        std::vector<std::string> lines;
        lines.push_back(texts_.Text("IDS_122") + DateTimeToStr(Now()));
        lines.push_back(texts_.Text("IDS_123") + kindText);
        // Alerts without a user, such as those for expiring entries, leave out the address and
        // name lines.
        if (user != nullptr) {
            lines.push_back(texts_.Text("IDS_125") + user->CurrentIP());
            lines.push_back(texts_.Text("IDS_126") + user->Name());
        }
        lines.emplace_back();
        lines.push_back(texts_.Text("IDS_127") + std::string(message));
        lines.emplace_back();
        lines.push_back(texts_.Text("IDS_128") + alert.Description());
        const std::string body = LinesToText(lines);

        // Kinds 0 to 3 are warnings. The test is a range over the enum, so a kind numbered in
        // between would become a warning too.
        const bool warning = alert.AlertType() >= taFailedConnectAdmin &&
                             alert.AlertType() <= taServerOptionsModified;
        // Logged before the mail is queued, so the record remains even when queueing fails.
        // QueueMail reports that failure itself, which is why its result is not used here.
        log_.LogMessage(body, warning ? EventType::Warning : EventType::Information,
                        EventCategory::Mail, warning ? kEventIdWarning : kEventIdInformation);
        QueueMail(recipients, subject, body);
    } catch (const std::exception& error) {
        LogError(FormatText(texts_.Text("IDS_130"), {kindText, OneLine(error.what())}));
    } catch (...) {
    }
}

bool ServerAlerts::QueueMail(std::string_view recipients, std::string_view subject,
                             std::string_view body) noexcept {
    try {
        // A list made only of blanks, tabs and commas, such as " , ", counts as no recipients.
        if (recipients.find_first_not_of(" \t,") == std::string_view::npos) {
            throw Exception(texts_.Text("IDS_120"));
        }
        mail_.AddMessage(recipients, subject, body);
        return true;
    } catch (const std::exception& error) {
        // Building the error text can throw as well; without this inner try the exception would
        // leave a noexcept function and end the process.
        try {
            LogError(
                FormatText(texts_.Text("IDS_129"), {OneLine(recipients), OneLine(error.what())}));
        } catch (...) {
        }
        return false;
    } catch (...) {
        return false;
    }
}

// Works in two steps: the messages are composed under the database's lock, and the alerts are
// raised after it is released, so logging and queueing do not hold up threads that need the
// database.
void ServerAlerts::CheckExpiringEntries(TCRVFileObject& database) noexcept {
    try {
        const double now = Now();
        const double today = std::floor(now);
        // The caller holds the storage's lock, the alert definitions' guard;
        // it is not re-entrant, so it is not taken again here.
        const std::shared_ptr<TCRVServerSettingsStorage> storage = settings_();
        if (storage == nullptr) {
            return;
        }
        // The pointers refer to definitions inside the storage. They stay valid because the caller
        // holds the storage's lock until this method returns.
        std::vector<std::pair<const TCRVAlertObject*, std::string>> raised;
        {
            // Read and marked under the database's own lock: other threads
            // change its entries meanwhile.
            const std::lock_guard databaseLock(database);
            TPassFile* data = database.FileData();
            // Compares whole days: a last check at 45000.9 lets 45001.1 through but stops
            // 45000.95. A database whose data is not loaded is left for a later call.
            if (data == nullptr || today <= std::floor(data->LastExpiryCheck)) {
                return;
            }
            // Set before the definitions are examined, so the day counts as checked even when no
            // definition matches.
            data->LastExpiryCheck = now;
            for (const TCRVAlertObject& alert : storage->Alerts()) {
                if (alert.AlertType() != taEntryExpires ||
                    (alert.UseSelFiles() && !ListHas(alert.SelectedFiles(), database.ID()))) {
                    continue;
                }
                // Without a number the limit is today itself, which lists only entries whose date
                // is before today.
                const std::int64_t days = ToInt(alert.Params(), 0);
                std::vector<std::string> lines;
                CollectExpiring(data->Passwords(), alert, today + static_cast<double>(days), texts_,
                                lines);
                if (lines.empty()) {
                    continue;
                }
                // The count is taken before the heading is inserted: three entries give "3" and a
                // message of four lines.
                lines.insert(lines.begin(),
                             FormatText(texts_.Text("IDS_372"),
                                        {database.Name(), std::to_string(lines.size()),
                                         std::to_string(days)}));
                std::string message;
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    message += (i == 0 ? "" : "\r\n") + lines[i];
                }
                raised.emplace_back(&alert, std::move(message));
            }
            // Only a raised alert is worth a write of the database; otherwise
            // the check date goes to disk with the next write from memory. A
            // numbered change the journal has no record of: the next write
            // is from memory.
            if (!raised.empty()) {
                database.NoteChange();
            }
        }
        for (const auto& [alert, message] : raised) {
            RaiseAlert(nullptr, *alert, message);
        }
    } catch (const std::exception& error) {
        // Reached when collecting or composing fails; the messages gathered so far are then
        // dropped without being raised.
        LogError(FormatText(texts_.Text("IDS_130"),
                            {AlertTypeText(texts_, taEntryExpires), OneLine(error.what())}));
    } catch (...) {
    }
}

}  // namespace cv
