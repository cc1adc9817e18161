#pragma once
// The server's periodic duties, driven by the main loop's tick: auto-save,
// the directory synchronisations, the idle sign-out, the storage-folder scan
// after a start, the backup schedule, the mirror push and the pruning of the
// address block list.
//
// The tick never blocks: a duty that writes files or talks to the network
// runs on a worker thread of its own, one run at a time, and is not started
// again while its last run is still going; a due time that passes meanwhile
// is taken at the next tick after the run ended. The clock decides what is
// due, so tests move time on by hand.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/datetime.h"

namespace cv {

class Clock;
class ServerConnections;
class ServerLog;
class TADSynchronizer;
class TEntraSynchronizer;
class TBackupService;
class TIpChecker;
class TMirrorLink;
class TServerData;
struct TServerSettings;

// One run at a time of a job on a thread of its own.
class DutyWorker {
  public:
    DutyWorker() = default;
    // Waits for the running job.
    ~DutyWorker();
    DutyWorker(const DutyWorker&) = delete;
    DutyWorker& operator=(const DutyWorker&) = delete;

    // Starts the job unless one runs; false when one runs. The job's
    // exceptions are swallowed (a timer's errors are ignored).
    bool Start(std::function<void()> job);
    bool Running() const noexcept { return running_.load(); }
    void Wait();

  private:
    // Guards thread_: Start runs on the tick, Wait on any thread.
    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

// A timer of the server as the clock sees it: off, or due at a time.
class PeriodicDuty {
  public:
    // Off: the next tick does not run it.
    void Off() noexcept { due_ = 0; }
    // A new countdown of the full interval (days) from now.
    void On(TDateTime now, TDateTime interval) noexcept;
    bool Enabled() const noexcept { return due_ != 0; }
    TDateTime Interval() const noexcept { return interval_; }
    // True when due at now: the next countdown starts (a one-shot duty
    // switches itself off instead). A clock set back re-arms it from now.
    bool TakeDue(TDateTime now, bool oneShot = false) noexcept;

  private:
    TDateTime due_ = 0;
    TDateTime interval_ = 0;
};

// The idle sign-out's test: the idle time measured in days, times 1000, must
// exceed the limit. The limit therefore counts thousandths of a day (86.4
// seconds each), not minutes: 60 drops a client after 86.4 minutes without a
// request, the smallest value 10 after 14.4 minutes. The unit is kept because
// the settings files and the console already use it.
bool IdleTooLong(TDateTime now, TDateTime lastActivity, int limit) noexcept;

class ServerTimers {
  public:
    // Everything given must outlive the object.
    ServerTimers(TServerSettings& settings, TServerData& data, ServerConnections& connections,
                 TBackupService& backups, TIpChecker& ipChecker, ServerLog& log,
                 const Clock& clock);
    // Waits for the duties still running.
    ~ServerTimers();
    ServerTimers(const ServerTimers&) = delete;
    ServerTimers& operator=(const ServerTimers&) = delete;

    // Sets every timer from the settings. An Entra interval equal to the
    // directory interval becomes 30 minutes longer (in the settings too);
    // true when that changed the settings, which the caller then saves.
    bool ApplyTimerSettings();
    // The server started: auto-save and idle sign-out on, the storage-folder
    // scan once, shortly after. The first start leaves out the scan when the
    // creation already ran it.
    void ServerStarted(bool scanStorage);
    // The server stopped: auto-save and idle sign-out off; waits for a
    // running save so that the stop's own save comes after it.
    void ServerStopped();

    // Runs the duties due now. Never raises, never blocks.
    void Tick() noexcept;

    // What the directory synchronisation runs (RunADSync); none: the duty
    // runs empty. Set before the first tick; it must outlive this object.
    void SetADSynchronizer(TADSynchronizer& sync) noexcept { adSyncer_ = &sync; }
    // What the Entra ID synchronisation runs (SynchronizeAzure); same rules.
    void SetEntraSynchronizer(TEntraSynchronizer& sync) noexcept { entraSyncer_ = &sync; }
    // What the mirror timer runs (TimerCycle); none: the duty runs empty.
    // Same rules as SetADSynchronizer.
    void SetMirrorLink(TMirrorLink& link) noexcept { mirrorLink_ = &link; }
    // Starts the mirror link (InitMirror) on the mirror's worker, so that a
    // mirror that is slow to answer never holds up the caller; false when
    // a cycle runs (it connects by itself).
    bool StartMirrorInit();

    // The duties' work, as the tick runs it (tests call them directly).
    void IdleSignOut() noexcept;

    // Whether each worker runs now (tests).
    bool SaveRunning() const noexcept { return saveWorker_.Running(); }
    bool ScanRunning() const noexcept { return scanWorker_.Running(); }
    bool MirrorRunning() const noexcept { return mirrorWorker_.Running(); }
    // Waits for every worker (tests, shutdown).
    void WaitIdle();

    // How many runs each duty started (tests).
    struct Runs {
        int autoSave = 0;
        int adSync = 0;
        int azureSync = 0;
        int idleSignOut = 0;
        int storageScan = 0;
        int backup = 0;
        int mirror = 0;
    };
    Runs RunCounts() const noexcept;

  private:
    void Start(DutyWorker& worker, std::atomic<int>& runs, std::function<void()> job);

    TServerSettings& settings_;
    TServerData& data_;
    std::atomic<TADSynchronizer*> adSyncer_{nullptr};
    std::atomic<TEntraSynchronizer*> entraSyncer_{nullptr};
    std::atomic<TMirrorLink*> mirrorLink_{nullptr};
    ServerConnections& connections_;
    TBackupService& backups_;
    TIpChecker& ipChecker_;
    ServerLog& log_;
    const Clock& clock_;

    // Guards the duties' times: the tick runs on the main loop, the options
    // request and a restart set the timers from other threads.
    std::mutex mutex_;
    PeriodicDuty autoSave_;
    PeriodicDuty adSync_;
    PeriodicDuty azureSync_;
    PeriodicDuty idleSignOut_;
    PeriodicDuty storageScan_;
    PeriodicDuty backup_;
    PeriodicDuty mirror_;
    PeriodicDuty prune_;

    struct Counters {
        std::atomic<int> autoSave{0};
        std::atomic<int> adSync{0};
        std::atomic<int> azureSync{0};
        std::atomic<int> idleSignOut{0};
        std::atomic<int> storageScan{0};
        std::atomic<int> backup{0};
        std::atomic<int> mirror{0};
    } runs_;

    // Declared last: they end first, while everything they use still lives.
    DutyWorker saveWorker_;
    DutyWorker adWorker_;
    DutyWorker azureWorker_;
    DutyWorker scanWorker_;
    DutyWorker mirrorWorker_;
};

}  // namespace cv
