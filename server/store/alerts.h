#pragma once
// Alerts: the kinds of events the server reports, the matching of the alert
// definitions against one event, the record and mail of a raised alert, and
// the daily check for entries about to expire.
//
// Every server part reports its events through ServerAlerts::EnumAlerts on
// its own thread; composing an alert only queues the mail, so the SMTP
// exchange never runs on the reporting thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace cv {

class MailQueue;
class ServerLog;
class TCRVAlertObject;
class TCRVFileObject;
class TCRVServerSettingsStorage;
class TCRVUserObject;
class TextStore;

enum TAlertType : std::int32_t {
    taFailedConnectAdmin = 0,
    taFailedConnectClient = 1,
    taServerPolicyModified = 2,
    taServerOptionsModified = 3,
    taFileAdded = 4,
    taFileDeleted = 5,
    taFileModified = 6,
    taUserAdded = 7,
    taUserDeleted = 8,
    taUserModified = 9,
    taGroupAdded = 10,
    taGroupDeleted = 11,
    taGroupModified = 12,
    taAlertAdded = 13,
    taAlertDeleted = 14,
    taAlertModified = 15,
    taConnectAdmin = 16,
    taConnectUser = 17,
    taFileSent = 18,
    taPasswordAdded = 19,
    taPasswordDeleted = 20,
    taPasswordModified = 21,
    taFolderAdded = 22,
    taFolderDeleted = 23,
    taFolderModified = 24,
    taBackupCreated = 25,
    taPasswordAccessed = 26,
    taUserDisabled = 27,
    taEntryExpires = 28,
    taMultipleDeletion = 29,
    taDBSizeChanges = 30,
    taPermissionAdded = 31,
    taPermissionModified = 32,
    taPermissionDeleted = 33,
};

inline constexpr std::int32_t kAlertTypeCount = 34;

// The display text of a kind in the active language (fixed English texts
// for the permission kinds); the number itself for an unknown kind.
std::string AlertTypeText(const TextStore& texts, std::int32_t kind);

class ServerAlerts {
  public:
    using SettingsSource = std::function<std::shared_ptr<TCRVServerSettingsStorage>()>;
    using Clock = std::function<double()>;

    // log, texts and mail must outlive this object. settings gives the
    // current settings storage (the owner of the alert definitions); clock
    // gives the local date-time (Now when empty).
    ServerAlerts(ServerLog& log, const TextStore& texts, MailQueue& mail, SettingsSource settings,
                 Clock clock = {});

    // Raises every alert definition of this kind that the event matches:
    // databases, users (directly or through a direct group) and entries
    // (the entry or a folder above it) listed in the definition; a filter
    // whose input is not given does not restrict. For the bulk-deletion and
    // size-change kinds a parameter of 1 or more must reach the definition's
    // threshold (10 when unset). Never raises.
    //
    // Takes the storage's lock shared unless storageLocked says the caller
    // already holds it (shared or exclusive); the lock is not re-entrant.
    // An entry fingerprint is read in database's loaded data, whose object
    // lock the caller holds.
    void EnumAlerts(const TCRVUserObject* user, TAlertType kind, std::string_view message,
                    const TCRVFileObject* database = nullptr,
                    std::string_view entryFingerprint = {}, std::string_view parameter = {},
                    bool storageLocked = false) noexcept;

    // The event-log record and the mail of one alert; failures become an
    // event-log error. The caller keeps the definition from changing (holds
    // the storage's lock). Never raises.
    void RaiseAlert(const TCRVUserObject* user, const TCRVAlertObject& alert,
                    std::string_view message) noexcept;

    // Queues one mail to the comma-separated recipients; false (after an
    // event-log error) when it could not be queued. Never raises.
    bool QueueMail(std::string_view recipients, std::string_view subject,
                   std::string_view body) noexcept;

    // At most once per calendar day for each database: raises the
    // expiring-entries alerts for the database's loaded data. The database
    // is marked modified only when an alert was raised; otherwise the new
    // check date stays in memory. The caller holds the storage's lock
    // (shared or exclusive) and not the database object's. Never raises.
    void CheckExpiringEntries(TCRVFileObject& database) noexcept;

  private:
    double Now() const;
    void LogError(std::string_view text) noexcept;

    ServerLog& log_;
    const TextStore& texts_;
    MailQueue& mail_;
    const SettingsSource settings_;
    const Clock clock_;
};

}  // namespace cv
