/*
 * Building the object does all the preparation in order: find the installed server, initialise a
 * cluster, make its certificate, start it, fill the table, then open and prepare two sets of
 * sessions, one over the socket and one over TLS. After that, Change sends one prepared UPDATE
 * over the session picked by the changer's number, and its answer tells whether exactly one row
 * was changed. The CPU and context switch figures are read from the server's process tree, so they
 * cover the backends that serve those sessions. Destruction runs the other way: sessions, server,
 * folder.
 */
#pragma once
// PostgreSQL as the peer of a durable change: a throwaway cluster made by
// initdb in a folder of its own, listening on a Unix socket there and, with
// TLS (a certificate made for the run), on the loopback address, started on
// the processors given and stopped with the object; one table of rows of the
// same size, changed one row by key per request, each commit waiting for its
// WAL on disk (synchronous_commit=on, fsync=on). Sessions are opened over
// the socket and over TLS alike. Run as root, the cluster runs as the
// "postgres" account the package makes.

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/durable_stores.h"
#include "support/spawn_program.h"

namespace cv::bench {

class PostgresPeer {
  public:
    // rows rows of payload bytes each; connections sessions to change them.
    PostgresPeer(const std::filesystem::path& folder, const std::string& cpus, int rows,
                 std::size_t payload, int connections)
        : folder_(folder), rows_(rows), payload_(payload) {
        const std::filesystem::path bin = BinFolder();
        // This makes folder_ as well as the socket folder in it; the data folder is left to
        // initdb.
        std::filesystem::create_directories(folder_ / "sock");
        // PostgreSQL refuses to run as root, so under root both folders are handed to the postgres
        // account, which must be able to create the data folder and the socket in them.
        const bool root = ::geteuid() == 0;
        if (root) {
            const passwd* account = ::getpwnam("postgres");
            if (account == nullptr) {
                throw std::runtime_error("no postgres account (Debian's postgresql makes it)");
            }
            for (const auto& path : {folder_, folder_ / "sock"}) {
                if (::chown(path.c_str(), account->pw_uid, account->pw_gid) != 0) {
                    throw std::runtime_error("cannot hand " + path.string() + " to postgres");
                }
            }
        }
        // With trust no session needs a password, and "bench" becomes the superuser that Connect
        // signs in as. Skipping the sync only shortens the set-up; the server started below still
        // runs with fsync on.
        Run(AsPostgres(root,
                       {(bin / "initdb").string(), "-D", (folder_ / "data").string(), "-A", "trust",
                        "-U", "bench", "-E", "UTF8", "--no-sync", "--no-instructions"}));
        // The server's certificate, as the cluster's account reads it.
        const std::filesystem::path data = folder_ / "data";
        Run(AsPostgres(
            root, {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                   (data / "server.key").string(), "-out", (data / "server.crt").string(), "-days",
                   "2", "-subj", "/CN=localhost"}));
        // The server refuses a private key that others can read, so it is narrowed to its owner
        // before the start.
        std::filesystem::permissions(data / "server.key", std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write);
        // The relative certificate and key names are resolved against the data folder. The
        // connection limit covers both sets of sessions with ten to spare: 8 connections give 2 *
        // 8 + 10 = 26.
        child_.emplace(OnCpus(
            cpus, AsPostgres(root, {(bin / "postgres").string(),
                                    "-D",
                                    data.string(),
                                    "-k",
                                    (folder_ / "sock").string(),
                                    "-c",
                                    "listen_addresses=127.0.0.1",
                                    "-p",
                                    std::to_string(port_),
                                    "-c",
                                    "ssl=on",
                                    "-c",
                                    "ssl_cert_file=server.crt",
                                    "-c",
                                    "ssl_key_file=server.key",
                                    "-c",
                                    "synchronous_commit=on",
                                    "-c",
                                    "fsync=on",
                                    "-c",
                                    "max_connections=" + std::to_string(2 * connections + 10),
                                    "-c",
                                    "shared_buffers=256MB",
                                    "-c",
                                    "max_wal_size=4GB"})));
        // The server has only just been launched, so the first attempts may fail; Connect repeats
        // them for up to a minute.
        PGconn* setup = Connect(std::chrono::seconds(60));
        Execute(setup, "CREATE TABLE t (id integer PRIMARY KEY, payload text NOT NULL)");
        // Text that does not shrink: a run of digests.
        const std::string blocks = std::to_string((payload_ + 31) / 32);
        // An md5 in hex has 32 characters, so the block count is rounded up and the joined text
        // cut: a payload of 100 takes (100 + 31) / 32 = 4 blocks, 128 characters, cut to 100. The
        // ids run from 0 to rows_ - 1, the range Change computes.
        Execute(setup,
                "INSERT INTO t SELECT g, substr((SELECT string_agg(md5((g * 1000 + b)::text), "
                "'') FROM generate_series(1, " +
                    blocks + ") b), 1, " + std::to_string(payload_) + ") FROM generate_series(0, " +
                    std::to_string(rows_ - 1) + ") g");
        Execute(setup, "VACUUM ANALYZE t");
        // Writes out the pages dirtied by the fill now, so that this work does not fall into the
        // changes that follow.
        Execute(setup, "CHECKPOINT");
        ::PQfinish(setup);
        // A prepared statement belongs to its session, so each one prepares "change" for itself.
        // Both lists end up with the same length, and one changer number is valid in either.
        for (const bool tls : {false, true}) {
            for (int i = 0; i < connections; ++i) {
                PGconn* session = Connect(std::chrono::seconds(10), tls);
                PGresult* prepared = ::PQprepare(
                    session, "change", "UPDATE t SET payload = $1 WHERE id = $2", 2, nullptr);
                const bool ok = ::PQresultStatus(prepared) == PGRES_COMMAND_OK;
                ::PQclear(prepared);
                if (!ok) {
                    throw std::runtime_error(::PQerrorMessage(session));
                }
                // sslmode=require already rules out a fall back to plain text; this confirms it on
                // the session itself.
                if (tls && ::PQsslInUse(session) != 1) {
                    throw std::runtime_error("PostgreSQL took a session without TLS");
                }
                (tls ? tlsSessions_ : sessions_).push_back(session);
            }
        }
    }
    ~PostgresPeer() {
        for (PGconn* session : sessions_) {
            ::PQfinish(session);
        }
        for (PGconn* session : tlsSessions_) {
            ::PQfinish(session);
        }
        // The server must be gone before its folder is removed, since it keeps files open and
        // writes there. The error code overload keeps a failed removal from throwing out of the
        // destructor.
        child_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    PostgresPeer(const PostgresPeer&) = delete;
    PostgresPeer& operator=(const PostgresPeer&) = delete;

    // The row of the changer's round, changed to a payload of the same size,
    // over the changer's session on the socket or over TLS.
    bool Change(int changer, int changers, std::uint64_t round, bool tls = false) {
        // Changers in the same round get different rows as long as there are no more changers than
        // rows. With 4 changers and 10 rows, changer 1 in round 3 takes (1 + 3 * 4) % 10 = row 3.
        // If the row count is a multiple of the changers, each one stays on rows of its own and
        // they never wait for each other's row locks.
        const int id = static_cast<int>(
            (static_cast<std::uint64_t>(changer) + round * static_cast<std::uint64_t>(changers)) %
            static_cast<std::uint64_t>(rows_));
        // The text differs from round to round: round 3 starts with "changed 3 ", 10 characters,
        // then adds 3 * 7919 + 10 = 23767, and so on. The loop may overshoot, so the resize cuts
        // it to the exact payload.
        std::string value = "changed " + std::to_string(round) + " ";
        while (value.size() < payload_) {
            value += std::to_string(round * 7919 + value.size());
        }
        value.resize(payload_);
        const std::string key = std::to_string(id);
        const char* values[] = {value.c_str(), key.c_str()};
        // The changer must be below the connection count given at construction, and two threads
        // must not share a changer number on the same transport, as a libpq connection serves one
        // thread at a time.
        PGresult* result =
            ::PQexecPrepared((tls ? tlsSessions_ : sessions_)[static_cast<std::size_t>(changer)],
                             "change", 2, values, nullptr, nullptr, 0);
        // The count is text held by the result, so it is compared before the clear. An UPDATE that
        // matches no row still succeeds but reports "0", which counts as a failure here.
        const bool ok = ::PQresultStatus(result) == PGRES_COMMAND_OK &&
                        std::string_view(::PQcmdTuples(result)) == "1";
        ::PQclear(result);
        return ok;
    }

    // The postmaster's CPU seconds and those of its processes (the sessions'
    // backends, the WAL writer, the checkpointer).
    double CpuSeconds() const { return ExactCpuSecondsOfTree(child_->Pid()); }
    std::uint64_t ContextSwitches() const { return ContextSwitchesOfTree(child_->Pid()); }

  private:
    static std::filesystem::path BinFolder() {
        std::filesystem::path best;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql")) {
            // Only folders holding the server program qualify, which passes over client-only
            // installations. Paths compare as text, so 17 is taken over 15.
            if (std::filesystem::exists(entry.path() / "bin" / "postgres") && entry.path() > best) {
                best = entry.path();
            }
        }
        if (best.empty()) {
            throw std::runtime_error("PostgreSQL is not installed (scripts/setup-deps.sh)");
        }
        return best / "bin";
    }

    static std::vector<std::string> AsPostgres(bool root, std::vector<std::string> command) {
        if (root) {
            // The "--" ends setpriv's own options, so that those of the command, such as -D, reach
            // the command.
            command.insert(command.begin(), {"setpriv", "--reuid=postgres", "--regid=postgres",
                                             "--init-groups", "--"});
        }
        return command;
    }

    static void Run(std::vector<std::string> command) {
        // Copied first because the command is moved away below, and the error message still needs
        // the name.
        const std::string name = command.front();
        const pid_t pid = test::SpawnProgram(std::move(command));
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error(name + " failed");
        }
    }

    PGconn* Connect(std::chrono::seconds limit, bool tls = false) const {
        // A host that starts with a slash is taken by libpq as a socket folder; the port is needed
        // there too, as it is part of the socket's file name.
        const std::string info = tls ? "host=127.0.0.1 port=" + std::to_string(port_) +
                                           " sslmode=require dbname=postgres user=bench"
                                     : "host=" + (folder_ / "sock").string() +
                                           " port=" + std::to_string(port_) +
                                           " dbname=postgres user=bench";
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            PGconn* connection = ::PQconnectdb(info.c_str());
            if (::PQstatus(connection) == CONNECTION_OK) {
                return connection;
            }
            // The text belongs to the connection, so it is copied before the connection is freed;
            // libpq wants even a failed one finished. The deadline is checked after an attempt, so
            // at least one is always made.
            const std::string error = ::PQerrorMessage(connection);
            ::PQfinish(connection);
            if (std::chrono::steady_clock::now() > until) {
                throw std::runtime_error("PostgreSQL does not answer: " + error);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    static void Execute(PGconn* connection, const std::string& sql) {
        PGresult* result = ::PQexec(connection, sql.c_str());
        const ExecStatusType status = ::PQresultStatus(result);
        ::PQclear(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            // The message is read from the connection, which outlives the cleared result; 40
            // characters of the statement are enough to tell which one failed.
            throw std::runtime_error(sql.substr(0, 40) + ": " + ::PQerrorMessage(connection));
        }
    }

    std::filesystem::path folder_;
    std::uint16_t port_ = FreePort();
    // Must be above zero, because Change takes its row number modulo this.
    int rows_;
    std::size_t payload_;
    // Empty until the cluster and its certificate exist, since the server can only be started on a
    // finished data folder.
    std::optional<Child> child_;
    // Owned here and in the TLS list below: the destructor finishes each session once, which is
    // why the class cannot be copied.
    std::vector<PGconn*> sessions_;
    std::vector<PGconn*> tlsSessions_;
};

}  // namespace cv::bench
