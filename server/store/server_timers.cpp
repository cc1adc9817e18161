#include "server/store/server_timers.h"

#include <algorithm>

#include "platform/clock.h"
#include "server/core/cv_context.h"
#include "server/core/ip_checker.h"
#include "server/core/server_connections.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/user_session.h"
#include "server/store/ad_sync.h"
#include "server/store/backup.h"
#include "server/store/entra_sync.h"
#include "server/store/mirror_link.h"
#include "server/store/server_data.h"
#include "server/store/storage_scan.h"

namespace cv {

namespace {

constexpr TDateTime kSecond = 1.0 / 86400;
constexpr TDateTime kDueTolerance = kSecond / 1000;
constexpr TDateTime kMinute = 60 * kSecond;
// The storage-folder scan follows a start after this delay.
constexpr TDateTime kScanDelay = 0.1 * kSecond;
// The Entra interval moves away from an equal directory interval by this
// many minutes, so that the two synchronisations do not start together.
constexpr int kSyncSpread = 30;

}  // namespace

// ---- DutyWorker ----

DutyWorker::~DutyWorker() {
    Wait();
}

bool DutyWorker::Start(std::function<void()> job) {
    const std::lock_guard lock(mutex_);
    if (running_.load()) {
        return false;
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    running_ = true;
    thread_ = std::thread([this, job = std::move(job)] {
        try {
            job();
        } catch (...) {
            // A duty's errors are ignored; the next run tries again.
        }
        running_ = false;
    });
    return true;
}

void DutyWorker::Wait() {
    std::thread ended;
    {
        const std::lock_guard lock(mutex_);
        ended = std::move(thread_);
    }
    if (ended.joinable()) {
        ended.join();
    }
}

// ---- PeriodicDuty ----

void PeriodicDuty::On(TDateTime now, TDateTime interval) noexcept {
    interval_ = interval;
    due_ = now + interval;
}

bool PeriodicDuty::TakeDue(TDateTime now, bool oneShot) noexcept {
    if (due_ == 0) {
        return false;
    }
    if (due_ - now > interval_) {
        // The clock went back (a time change): count the interval from now.
        due_ = now + interval_;
        return false;
    }
    // Sums of days are inexact: a tick a hair before the due time counts.
    if (now + kDueTolerance < due_) {
        return false;
    }
    due_ = oneShot ? 0 : now + interval_;
    return true;
}

bool IdleTooLong(TDateTime now, TDateTime lastActivity, int limit) noexcept {
    // Days times 1000: the limit counts thousandths of a day.
    return (now - lastActivity) * 1000 > limit;
}

// ---- ServerTimers ----

ServerTimers::ServerTimers(TServerSettings& settings, TServerData& data,
                           ServerConnections& connections, TBackupService& backups,
                           TIpChecker& ipChecker, ServerLog& log, const Clock& clock)
    : settings_(settings),
      data_(data),
      connections_(connections),
      backups_(backups),
      ipChecker_(ipChecker),
      log_(log),
      clock_(clock) {}

ServerTimers::~ServerTimers() {
    WaitIdle();
}

void ServerTimers::WaitIdle() {
    saveWorker_.Wait();
    adWorker_.Wait();
    azureWorker_.Wait();
    scanWorker_.Wait();
    mirrorWorker_.Wait();
    backups_.WaitIdle();
}

bool ServerTimers::ApplyTimerSettings() {
    const std::lock_guard lock(mutex_);
    const TDateTime now = clock_.Now();
    autoSave_.On(now, std::max(1, settings_.AutoSaveInterval) * kSecond);
    bool changed = false;
    if (settings_.AutoSyncIntervalAzure == settings_.AutoSyncInterval) {
        settings_.AutoSyncIntervalAzure += kSyncSpread;
        changed = true;
    }
    adSync_.Off();
    if (settings_.AutoSyncAD) {
        adSync_.On(now, std::max(1, settings_.AutoSyncInterval) * kMinute);
    }
    azureSync_.Off();
    if (settings_.AutoSyncAzure) {
        azureSync_.On(now, std::max(1, settings_.AutoSyncIntervalAzure) * kMinute);
    }
    if (settings_.AutoDisconnectClients) {
        if (!idleSignOut_.Enabled()) {
            idleSignOut_.On(now, kMinute);
        }
    } else {
        idleSignOut_.Off();
    }
    backup_.On(now, kMinute);
    if (settings_.MirrorRole == kMirroringPrincipal) {
        const TDateTime interval = std::max(1, settings_.MirrorInterval) * kSecond;
        if (!mirror_.Enabled() || mirror_.Interval() != interval) {
            mirror_.On(now, interval);
        }
    } else {
        mirror_.Off();
    }
    if (!prune_.Enabled()) {
        prune_.On(now, kMinute);
    }
    return changed;
}

bool ServerTimers::StartMirrorInit() {
    TMirrorLink* link = mirrorLink_.load();
    if (link == nullptr) {
        return false;
    }
    return mirrorWorker_.Start([link] { link->InitMirror(); });
}

void ServerTimers::ServerStarted(bool scanStorage) {
    const std::lock_guard lock(mutex_);
    const TDateTime now = clock_.Now();
    autoSave_.On(now, std::max(1, settings_.AutoSaveInterval) * kSecond);
    if (settings_.AutoDisconnectClients) {
        idleSignOut_.On(now, kMinute);
    }
    if (scanStorage) {
        storageScan_.On(now, kScanDelay);
    }
}

void ServerTimers::ServerStopped() {
    {
        const std::lock_guard lock(mutex_);
        autoSave_.Off();
        idleSignOut_.Off();
    }
    // Outside the lock: the save may wait for a handler that sets the timers.
    saveWorker_.Wait();
}

void ServerTimers::Start(DutyWorker& worker, std::atomic<int>& runs, std::function<void()> job) {
    if (worker.Start(std::move(job))) {
        ++runs;
    }
}

void ServerTimers::Tick() noexcept {
    try {
        const std::lock_guard lock(mutex_);
        const TDateTime now = clock_.Now();
        // Auto-save also runs while the listener is down: directory
        // synchronisations and the mirror may still change the data, and
        // what they change must not wait for the stop to be written.
        if (!saveWorker_.Running() && autoSave_.TakeDue(now)) {
            Start(saveWorker_, runs_.autoSave, [this] { data_.AutoSave(); });
        }
        if (!adWorker_.Running() && adSync_.TakeDue(now)) {
            Start(adWorker_, runs_.adSync, [sync = adSyncer_.load()] {
                if (sync != nullptr) {
                    sync->RunADSync();
                }
            });
        }
        if (!azureWorker_.Running() && azureSync_.TakeDue(now)) {
            // Nor the Entra synchronisation to a tenant.
            Start(azureWorker_, runs_.azureSync, [sync = entraSyncer_.load()] {
                if (sync != nullptr) {
                    sync->SynchronizeAzure();
                }
            });
        }
        if (idleSignOut_.TakeDue(now)) {
            IdleSignOut();
        }
        if (!scanWorker_.Running() && storageScan_.TakeDue(now, true)) {
            Start(scanWorker_, runs_.storageScan,
                  [this, folder = settings_.StorageDir] { SynchronizeOnDisk(data_, folder); });
        }
        if (backup_.TakeDue(now)) {
            // Starts the backup due on the backup service's own worker.
            backups_.BackupTick(now);
            ++runs_.backup;
        }
        if (!mirrorWorker_.Running() && mirror_.TakeDue(now)) {
            Start(mirrorWorker_, runs_.mirror, [link = mirrorLink_.load()] {
                if (link != nullptr) {
                    link->TimerCycle();
                }
            });
        }
        if (prune_.TakeDue(now)) {
            ipChecker_.Prune(now);
        }
    } catch (const std::exception& e) {
        log_.LogMessage(e.what(), EventType::Warning, EventCategory::Server, kEventIdWarning);
    }
}

void ServerTimers::IdleSignOut() noexcept {
    try {
        if (!settings_.AutoDisconnectClients) {
            return;
        }
        ++runs_.idleSignOut;
        const TDateTime now = clock_.Now();
        const int limit = settings_.AutoDisconnectClientsInterval;
        const bool closeDatabase = settings_.CloseDBbyDisconnect;
        connections_.ForEachContext([&](TCVContext& context) {
            const auto user = SessionUser(context);
            // Console sessions are never signed out for idling.
            if (user == nullptr || user->ControlPanel()) {
                return;
            }
            if (IdleTooLong(now, context.LastActivity.load(), limit)) {
                DropConnection(context, closeDatabase, &log_);
            }
        });
    } catch (const std::exception&) {
        // The next minute tries again.
    }
}

ServerTimers::Runs ServerTimers::RunCounts() const noexcept {
    return Runs{.autoSave = runs_.autoSave.load(),
                .adSync = runs_.adSync.load(),
                .azureSync = runs_.azureSync.load(),
                .idleSignOut = runs_.idleSignOut.load(),
                .storageScan = runs_.storageScan.load(),
                .backup = runs_.backup.load(),
                .mirror = runs_.mirror.load()};
}

}  // namespace cv
