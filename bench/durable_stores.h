#pragma once
// What the durable-change benchmarks share: the server program started on a
// store written straight through the store's code (a settings file with N
// accounts, or one database of N entries), wire sessions signed in to it,
// latencies per request and their percentiles, and flags that pick sizes.

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_database.h"
#include "bench/bench_support.h"
#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/wire/request_codes.h"
#include "platform/stream.h"
#include "server/store/commit/database_storage.h"
#include "server/store/store_paths.h"

namespace cv::bench {

inline constexpr std::string_view kChangerPassword = "bench changer password";
inline constexpr const char* kBenchDatabase = "Bench.crvx";

// "--name=1,2,3" among the arguments, or the fallback.
inline std::vector<int> IntsFlag(int argc, char** argv, std::string_view name,
                                 std::vector<int> fallback) {
    const std::string prefix = "--" + std::string(name) + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.substr(0, prefix.size()) != prefix) {
            continue;
        }
        std::vector<int> values;
        std::string_view rest = arg.substr(prefix.size());
        while (!rest.empty()) {
            const std::size_t comma = std::min(rest.find(','), rest.size());
            values.push_back(std::atoi(std::string(rest.substr(0, comma)).c_str()));
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
        return values;
    }
    return fallback;
}

// "--name=text" among the arguments, or the fallback.
inline std::string TextFlag(int argc, char** argv, std::string_view name,
                            std::string fallback = {}) {
    const std::string prefix = "--" + std::string(name) + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.substr(0, prefix.size()) == prefix) {
            return std::string(arg.substr(prefix.size()));
        }
    }
    return fallback;
}

// The command that runs program on the processors listed as taskset takes
// them ("2-3"), or on any when none are given.
inline std::vector<std::string> OnCpus(const std::string& cpus, std::vector<std::string> command) {
    if (cpus.empty()) {
        return command;
    }
    command.insert(command.begin(), {"taskset", "-c", cpus});
    return command;
}

// Keeps the calling process (and the threads it starts from now on) on the
// processors listed, as taskset takes them.
inline void KeepOnCpus(const std::string& cpus) {
    if (cpus.empty()) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string_view rest = cpus;
    while (!rest.empty()) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        const std::string part(rest.substr(0, comma));
        const std::size_t dash = part.find('-');
        const int first = std::atoi(part.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
        for (int cpu = first; cpu <= last; ++cpu) {
            CPU_SET(cpu, &set);
        }
        rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    ::sched_setaffinity(0, sizeof(set), &set);
}

// Request latencies in milliseconds, gathered from many threads.
class Latencies {
  public:
    void Add(std::vector<double> mine) {
        const std::lock_guard lock(mutex_);
        all_.insert(all_.end(), mine.begin(), mine.end());
    }
    // The latency below which the share p (0..1) of the requests stayed.
    double Percentile(double p) {
        const std::lock_guard lock(mutex_);
        if (all_.empty()) {
            return 0;
        }
        std::sort(all_.begin(), all_.end());
        const auto at = static_cast<std::size_t>(p * static_cast<double>(all_.size() - 1));
        return all_[at];
    }
    std::size_t Count() {
        const std::lock_guard lock(mutex_);
        return all_.size();
    }

  private:
    std::mutex mutex_;
    std::vector<double> all_;
};

// Counts the times a file is put in another's place (a new inode), seen by
// looking every few milliseconds while the object lives.
class Replacements {
  public:
    explicit Replacements(std::filesystem::path file)
        : file_(std::move(file)), watcher_([this] { Watch(); }) {}
    ~Replacements() {
        stop_ = true;
        watcher_.join();
    }
    Replacements(const Replacements&) = delete;
    Replacements& operator=(const Replacements&) = delete;
    std::uint64_t Count() const { return count_; }

  private:
    void Watch() {
        ino_t last = 0;
        while (!stop_) {
            struct stat status {};
            if (::stat(file_.c_str(), &status) == 0) {
                if (last != 0 && status.st_ino != last) {
                    ++count_;
                }
                last = status.st_ino;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::filesystem::path file_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> count_{0};
    std::thread watcher_;
};

// What a run of changers did.
struct ChangeFigures {
    std::uint64_t changes = 0;
    std::uint64_t refused = 0;
    double serverCpuSeconds = 0;
    double seconds = 0;
    double p50 = 0;
    double p99 = 0;
    // The longest wait of any change.
    double longest = 0;
    // The p99 and the longest wait of the changes during which the store's
    // file was not replaced (no fold ended), and how many replacements the
    // run saw.
    double p99Quiet = 0;
    double longestQuiet = 0;
    std::uint64_t replacements = 0;
    // The server's context switches over the run, all its threads and
    // processes (ContextSwitchesOfTree).
    std::uint64_t serverSwitches = 0;

    double CpuMsPerChange() const {
        return changes > 0 ? serverCpuSeconds * 1e3 / static_cast<double>(changes) : 0;
    }
    double SwitchesPerChange() const {
        return changes > 0 ? static_cast<double>(serverSwitches) / static_cast<double>(changes) : 0;
    }
};

// Runs change(changer, round) on `changers` threads until over() says so
// (asked every few milliseconds), each change timed; cpu() reads the
// server's CPU seconds so far and switches() its context switches, when
// given. A change that raises or returns false counts
// as refused, and its changer stops. With a pace, each changer begins a
// change at most once per pace (a trickle), else the next as soon as the
// last is answered.
inline ChangeFigures RunChangersUntil(
    int changers, const std::function<bool()>& over,
    const std::function<bool(int changer, std::uint64_t round)>& change,
    const std::function<double()>& cpu,
    std::chrono::milliseconds pace = std::chrono::milliseconds(0),
    const std::function<std::uint64_t()>& replaced = {},
    const std::function<std::uint64_t()>& switches = {}) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> changes{0};
    std::atomic<std::uint64_t> refused{0};
    Latencies latencies;
    Latencies quiet;
    const auto replacements = [&] { return replaced ? replaced() : 0; };
    const std::uint64_t replacedBefore = replacements();
    const auto switchCount = [&] { return switches ? switches() : 0; };
    const std::uint64_t switchesBefore = switchCount();
    const double cpuBefore = cpu();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < changers; ++c) {
        threads.emplace_back([&, c] {
            std::vector<double> mine;
            std::vector<double> mineQuiet;
            auto next = std::chrono::steady_clock::now();
            for (std::uint64_t round = 0; !stop; ++round) {
                if (pace.count() > 0) {
                    std::this_thread::sleep_until(next);
                    next += pace;
                    if (stop) {
                        break;
                    }
                }
                const std::uint64_t replacedAtStart = replacements();
                const auto began = std::chrono::steady_clock::now();
                bool done = false;
                try {
                    done = change(c, round);
                } catch (const std::exception&) {
                    done = false;
                }
                if (!done) {
                    ++refused;
                    break;
                }
                const double took = std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - began)
                                        .count();
                mine.push_back(took);
                if (replacements() == replacedAtStart) {
                    mineQuiet.push_back(took);
                }
                ++changes;
            }
            latencies.Add(std::move(mine));
            quiet.Add(std::move(mineQuiet));
        });
    }
    while (!over()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    ChangeFigures figures;
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.serverCpuSeconds = cpu() - cpuBefore;
    figures.serverSwitches = switchCount() - switchesBefore;
    figures.changes = changes;
    figures.refused = refused;
    figures.p50 = latencies.Percentile(0.50);
    figures.p99 = latencies.Percentile(0.99);
    figures.longest = latencies.Percentile(1.0);
    figures.p99Quiet = quiet.Percentile(0.99);
    figures.longestQuiet = quiet.Percentile(1.0);
    figures.replacements = replacements() - replacedBefore;
    return figures;
}

// The same for the time given.
inline ChangeFigures RunChangers(
    int changers, std::chrono::milliseconds time,
    const std::function<bool(int changer, std::uint64_t round)>& change,
    const std::function<double()>& cpu,
    std::chrono::milliseconds pace = std::chrono::milliseconds(0),
    const std::function<std::uint64_t()>& replaced = {},
    const std::function<std::uint64_t()>& switches = {}) {
    const auto end = std::chrono::steady_clock::now() + time;
    return RunChangersUntil(
        changers, [end] { return std::chrono::steady_clock::now() >= end; }, change, cpu, pace,
        replaced, switches);
}

// The server program on a store written before it starts: `changers`
// accounts "changer<i>" that may change anything, the accounts asked for
// ("user<i>") and, when asked, one database of entries that every changer
// may change. Its sessions are signed in as the changers.
class StoreServer {
  public:
    struct Shape {
        int accounts = 0;
        // 0: no database.
        int entries = 0;
        int changers = 1;
        // Extra lines of the settings.
        std::string settings;
        bool rest = false;
        std::string cpus;
        // The program's own auto-save, as a user meets it; else none while
        // measuring (the longest interval the settings take), so that every
        // write is a change's own.
        bool programAutoSave = false;
    };

    explicit StoreServer(const Shape& shape)
        : port_(FreePort()),
          restPort_(shape.rest ? FreePort() : 0),
          changers_(shape.changers),
          // Entries are a client's to change, accounts the console's.
          signInCode_(shape.entries > 0 ? rqLoginWindows : rqLoginServerManager),
          cpus_(shape.cpus) {
        RaiseFileLimit();
        base_ =
            ServerProgramBase("durable_store", port_,
                              std::string(shape.programAutoSave ? "" : "AutoSaveInterval=60\n") +
                                  "PreSignInLimitPerAddress=1000\n" + shape.settings,
                              restPort_);
        TCRVServerSettingsStorage storage;
        storage.SupportWebClient = shape.rest;
        std::vector<std::string> changerIds;
        for (int i = 0; i < shape.changers; ++i) {
            TCRVUserObject& changer = storage.Users().Add();
            changer.SetName("changer" + std::to_string(i));
            changer.SetPassHash(PassHashOf(kChangerPassword));
            changer.SetAuthMode(amPassword);
            changer.SetServerRoles(srServerAdmin);
            changerIds.push_back(changer.ID());
        }
        for (int i = 0; i < shape.accounts; ++i) {
            TCRVUserObject& user = storage.Users().Add();
            user.SetName("user" + std::to_string(i));
            user.SetFullName("User " + std::to_string(i));
            user.SetUpn("user" + std::to_string(i) + "@bench.example");
            user.SetPassHash(PassHashOf(kChangerPassword));
            user.SetAuthMode(amPassword);
            accountIds_.push_back(user.ID());
        }
        if (shape.entries > 0) {
            auto db = MakeDatabase(shape.entries, false);
            db->Loaded();
            for (TInfo2Item& folder : db->Passwords()) {
                folderIds_.push_back(folder.FingerPrint);
                for (TInfo2Item& entry : folder.SubItems()) {
                    entryIds_.push_back(entry.FingerPrint);
                }
            }
            auto fileObj = std::make_shared<TCRVFileObject>();
            fileObj->SetName(kBenchDatabase);
            const TKey256 key = KeyOf(*db);
            fileObj->SetKey(key);
            fileObj->SetKeyType(1);
            for (const std::string& id : changerIds) {
                TCRVAccessRights& rights = fileObj->AccessUsers().Add();
                rights.UserID = id;
                rights.Attr = arOpenDatabase | arRead | arModify | arInsert | arDelete;
            }
            databaseId_ = fileObj->ID();
            storage.FileObjects().Append(fileObj);
            const auto folder = DatabaseFolder(base_ / "Data" / "DB", kBenchDatabase);
            std::filesystem::create_directories(folder);
            SavePassFileToFile(folder / kDatabaseFileName, key, *db);
            databaseFileSize_ = std::filesystem::file_size(folder / kDatabaseFileName);
        }
        const auto file = base_ / "Data" / "crv_srv.cfg";
        storage.SaveToFile(file);
        settingsFileSize_ = std::filesystem::file_size(file);
        Start();
    }
    ~StoreServer() {
        sessions_.clear();
        child_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }
    StoreServer(const StoreServer&) = delete;
    StoreServer& operator=(const StoreServer&) = delete;

    // A wire session signed in as the account, as a client or the console.
    std::unique_ptr<test::TestClient> Session(const std::string& name, std::uint32_t code) const {
        auto client = std::make_unique<test::TestClient>(port_, std::chrono::seconds(600));
        const TCSDataPacket reply =
            client->Exchange(test::LoginRequest(code, name, kChangerPassword));
        if (reply.dwResult != rcOK) {
            throw std::runtime_error("sign-in refused: " + reply.GetText());
        }
        return client;
    }

    // Stops the program and starts it again on the same data; the changers'
    // sessions are signed in anew.
    void Restart() {
        sessions_.clear();
        child_.reset();
        Start();
    }

    test::TestClient& Changer(int i) { return *sessions_[static_cast<std::size_t>(i)]; }
    double CpuSeconds() const { return ExactCpuSecondsOfTree(child_->Pid()); }
    std::uint64_t ContextSwitches() const { return ContextSwitchesOfTree(child_->Pid()); }
    pid_t Pid() const { return child_->Pid(); }
    std::uint16_t Port() const noexcept { return port_; }
    const std::vector<std::string>& AccountIds() const noexcept { return accountIds_; }
    const std::vector<std::string>& EntryIds() const noexcept { return entryIds_; }
    const std::vector<std::string>& FolderIds() const noexcept { return folderIds_; }
    const std::string& DatabaseId() const noexcept { return databaseId_; }
    std::uint16_t RestPort() const noexcept { return restPort_; }
    std::uintmax_t SettingsFileSize() const noexcept { return settingsFileSize_; }
    // The file a fold of the settings or of the database replaces.
    std::filesystem::path SettingsFile() const { return base_ / "Data" / "crv_srv.cfg"; }
    std::filesystem::path DatabaseFile() const {
        return DatabaseFolder(base_ / "Data" / "DB", kBenchDatabase) / kDatabaseFileName;
    }
    std::uintmax_t DatabaseFileSize() const noexcept { return databaseFileSize_; }

  private:
    // Starts the program on the store in base_, waits until it listens and
    // signs the changers in.
    void Start() {
        child_.emplace(
            OnCpus(cpus_, {CV_SERVICE_BINARY, "--base", base_.string(), "--runtime-dir",
                           (base_ / "run").string(), "--event-log", (base_ / "events").string()}));
        // A large store takes a while to load; a program that ended (a port
        // another process took meanwhile) is not waited for.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(600);
        while (!WaitForListener(port_, std::chrono::seconds(1)) ||
               (restPort_ != 0 && !WaitForListener(restPort_, std::chrono::seconds(1)))) {
            if (::waitpid(child_->Pid(), nullptr, WNOHANG) != 0 ||
                std::chrono::steady_clock::now() > until) {
                throw std::runtime_error("the server program does not listen");
            }
        }
        for (int i = 0; i < changers_; ++i) {
            sessions_.push_back(Session("changer" + std::to_string(i), signInCode_));
        }
    }

    std::uint16_t port_;
    std::uint16_t restPort_;
    int changers_;
    std::uint32_t signInCode_;
    std::string cpus_;
    std::filesystem::path base_;
    std::optional<Child> child_;
    std::vector<std::unique_ptr<test::TestClient>> sessions_;
    std::vector<std::string> accountIds_;
    std::vector<std::string> entryIds_;
    std::vector<std::string> folderIds_;
    std::string databaseId_;
    std::uintmax_t settingsFileSize_ = 0;
    std::uintmax_t databaseFileSize_ = 0;
};

// What a benchmark of adding objects one request at a time into a large
// store says of its run.
struct BulkAdd {
    const char* title;  // the row's "<title> of N users into M accounts"
    const char* done;   // the line's "N <done> into M accounts"
    const char* unit;   // the line's "ms server CPU per <unit>"
};

// The accounts of such a store: --accounts, 100,000 unless given.
inline int BulkAddAccounts(int argc, char** argv) {
    return IntsFlag(argc, argv, "accounts", {100000}).front();
}

// The main of such a benchmark: this process kept on --client-cpus, the
// machine's load printed, the server program started on the shape with
// BulkAddAccounts accounts on --server-cpus; then add(server), which returns
// how many it added, timed: its wall time against the goal of under 60 s,
// and the server's CPU per object. Returns the program's exit status.
inline int RunBulkAdd(int argc, char** argv, StoreServer::Shape shape, const BulkAdd& texts,
                      const std::function<int(StoreServer& server)>& add) {
    constexpr double kGoalSeconds = 60;
    const int accounts = BulkAddAccounts(argc, argv);
    KeepOnCpus(TextFlag(argc, argv, "client-cpus"));
    std::printf("at the start: %s\n", MachineLoad().c_str());
    std::fflush(stdout);
    try {
        shape.accounts = accounts;
        shape.cpus = TextFlag(argc, argv, "server-cpus");
        StoreServer server(shape);
        const double cpuBefore = server.CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const int added = add(server);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = server.CpuSeconds() - cpuBefore;
        std::printf("%d %s into %d accounts: %.1f s wall, %.2f ms server CPU per %s\n", added,
                    texts.done, accounts, seconds, cpu * 1e3 / added, texts.unit);
        AddRow(std::string(texts.title) + " of " + std::to_string(added) + " users into " +
                   std::to_string(accounts) +
                   " accounts, wall s (peer: the goal) [goal ratio <= 1]",
               seconds, kGoalSeconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    PrintRows();
    return 0;
}

// An account change as the console sends it.
inline bool ModifyAccount(test::TestClient& session, const std::string& id, std::uint64_t round) {
    const std::string xml =
        "<User AuthMode=\"1\" FullName=\"Changed " + std::to_string(round) + "\"/>";
    return session.Exchange(test::RequestPacket(rqModifyUser, id, xml)).dwResult == rcOK;
}

// An entry as a client packs it for a change: the stored entries' shape
// (bench_database.h) with new values as random as theirs, drawn from the
// entry and the round so that neighbours changed in one round differ too,
// so that a change leaves the entry and the file as large as before, as the
// peer's rows stay.
inline std::string PackedEntry(const std::string& name, const std::string& id,
                               std::uint64_t round) {
    auto seed = static_cast<std::uint32_t>(std::hash<std::string>{}(id) ^ (round * 2654435761u));
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    TPassFile pack;
    TInfo2Item& entry = pack.Passwords().Add();
    entry.ID = name;
    FillEntry(entry, next(), next);
    MemoryStream stream;
    pack.SaveToStream(stream, true, BuiltinKey());
    return std::string(stream.Text());
}

inline bool ModifyEntry(test::TestClient& session, const std::string& id, std::uint64_t round) {
    return session
               .Exchange(test::RequestPacket(
                   rqModifyEntry, kBenchDatabase,
                   PackedEntry("Changed " + std::to_string(round), id, round), id))
               .dwResult == rcOK;
}

}  // namespace cv::bench
