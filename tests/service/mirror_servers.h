#pragma once
// Two running programs on loopback for the mirroring tests: a base folder
// each, a principal's users and databases, sign-ins, and what each side holds
// on its disk.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/entry.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/wire/request_codes.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "server/store/commit/database_storage.h"
#include "server/store/store_paths.h"
#include "service/service_program.h"
#include "support/file_appears.h"
#include "support/hosted_database.h"
#include "support/test_client.h"

namespace cv::mirror_servers {

inline constexpr std::string_view kAdminPassword = "Adm1n-Mirror-Pass-5";
inline constexpr std::string_view kPassword = "Correct horse 7";
inline constexpr const char* kDatabase = "Team.crvx";
inline constexpr std::string_view kPrincipalRole = "The server has been configured as Principal.";
inline constexpr std::string_view kMirrorRole = "The server has been configured as Mirror.";
inline constexpr std::string_view kSynchronized = "Synchronized with the mirror server.";

struct Server {
    fs::path base;
    std::uint16_t port = 0;
    pid_t pid = 0;

    fs::path Events() const { return base / "events.jsonl"; }
    fs::path Storage() const { return base / "Data" / "DB"; }
};

// The kill tests' seed (CV_MIRROR_KILL_SEED repeats a printed one) and
// round count (CV_MIRROR_KILL_ROUNDS, 2 unless set).
inline std::uint64_t SeedFromEnvironment() {
    if (const char* text = std::getenv("CV_MIRROR_KILL_SEED"); text != nullptr && *text != 0) {
        return std::strtoull(text, nullptr, 10);
    }
    return std::random_device{}();
}

inline int RoundsFromEnvironment() {
    const char* text = std::getenv("CV_MIRROR_KILL_ROUNDS");
    return text != nullptr && *text != 0 ? std::max(1, std::atoi(text)) : 2;
}

inline std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

inline std::string PackEntry(const std::string& name) {
    TPassFile pack;
    pack.Passwords().Add().ID = name;
    MemoryStream stream;
    pack.SaveToStream(stream, true, BuiltinKey());
    return std::string(stream.Text());
}

inline TCSDataPacket Ask(test::TestClient& client, std::uint32_t code, std::string_view text,
                         std::string_view data = {}, std::string_view data2 = {}) {
    return client.Exchange(test::RequestPacket(code, text, data, data2));
}

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

class MirrorProgram : public ServiceProgram {
  protected:
    // A base folder with the shared certificates, a port of its own and the
    // settings; the administrator's password is the same on both servers.
    Server Prepare(const std::string& name, const std::string& mirrorSection,
                   const std::string& settings = "PortREST=0\n") {
        Server server;
        server.base = folder_ / name;
        server.port = FreePort();
        fs::create_directories(server.base / "Data");
        const auto& certs = test::SharedCertificates();
        fs::copy(certs.cert, server.base / "Cert", kCopyFolder);
        fs::copy(certs.ca, server.base / "CA", kCopyFolder);
        std::ofstream(server.base / "rozazava.ini")
            << "[Settings]\nPortNumber=" << server.port << "\nPortSrvMan=" << server.port
            << "\nIPv=1\n"
            << settings << "AutoSaveInterval=10\nInitialAdminPassword=" << kAdminPassword
            << "\n[Mirror]\n"
            << mirrorSection;
        return server;
    }

    void Run(Server& server) {
        fs::remove(server.Events());
        server.pid =
            Start({"--base", server.base.string(), "--runtime-dir", (server.base / "run").string(),
                   "--event-log", server.Events().string()});
        const std::string started =
            "Server is started on port " + std::to_string(server.port) + " ";
        ASSERT_NE(WaitForEvent(server.Events(), started, 60s).find(started), std::string::npos);
    }

    void Stop(Server& server) {
        ::kill(server.pid, SIGTERM);
        ASSERT_EQ(WaitForExit(server.pid, 30s), 0);
    }

    // The principal's users and one database that the owner may change.
    static void Seed(const Server& server) {
        TCRVServerSettingsStorage storage;
        TCRVUserObject& owner = storage.Users().Add();
        owner.SetName("owner");
        owner.SetPassHash(PassHashOf(kPassword));
        owner.SetAuthMode(amPassword);

        TPassFile db;
        db.Passwords().Add().ID = "Mail";
        db.Loaded();
        const TKey256 key = test::SteppedKey(3, 5);
        auto fileObj = test::HostedDatabase(kDatabase, key);
        TCRVAccessRights& rights = fileObj->AccessUsers().Add();
        rights.UserID = owner.ID();
        rights.Attr = arOpenDatabase | arRead | arModify | arInsert | arDelete | arShare;
        storage.FileObjects().Append(fileObj);
        storage.SaveToFile(server.base / "Data" / "crv_srv.cfg");
        const fs::path folder = DatabaseFolder(server.Storage(), kDatabase);
        fs::create_directories(folder);
        SavePassFileToFile(folder / kDatabaseFileName, key, db);
    }

    static std::unique_ptr<test::TestClient> SignIn(const Server& server, std::uint32_t code,
                                                    std::string_view user,
                                                    std::string_view password) {
        auto client = std::make_unique<test::TestClient>(server.port, 30s);
        const TCSDataPacket reply = client->Exchange(test::LoginRequest(code, user, password));
        EXPECT_EQ(reply.dwResult, rcOK) << user << ": " << reply.GetText();
        return client;
    }

    static std::unique_ptr<test::TestClient> Admin(const Server& server) {
        return SignIn(server, rqLoginServerManager, "admin", kAdminPassword);
    }

    static std::string Status(const Server& server) {
        auto admin = Admin(server);
        return Ask(*admin, rqGetMirrorSettings, "").GetText();
    }

    // The mirror account's session, as a principal opens it.
    static std::unique_ptr<test::TestClient> MirrorSession(const Server& server,
                                                           std::string_view hash) {
        auto client = std::make_unique<test::TestClient>(server.port, 30s);
        const TCSDataPacket reply = Ask(*client, rqMirrorLogin, hash);
        EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
        return client;
    }

    static bool SameFile(const fs::path& a, const fs::path& b) {
        return fs::exists(a) && fs::exists(b) && FileText(a) == FileText(b);
    }
};

// What mirroring covers, as it lies on the disk: the settings and the policy,
// and every database folder with its files (temporary ones included, so a
// leftover shows). Empty when a folder changed while it was read. Names are
// worked out lexically: a file the server removes between the listing and the
// read must not throw.
inline std::map<std::string, std::string> MirroredFiles(const Server& server) {
    std::map<std::string, std::string> files;
    for (const char* name : {"crv_srv.cfg", "default.localpolicy"}) {
        const fs::path path = server.base / "Data" / name;
        if (fs::exists(path)) {
            files[std::string("Data/") + name] = FileText(path);
        }
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator it(server.Storage(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = "DB/" + it->path().lexically_relative(server.Storage()).string();
        // A database's journal stays with its server: the mirror takes the
        // file the journal is folded into.
        if (IsStoreJournalName(it->path().filename().string())) {
            continue;
        }
        std::error_code kind;
        files[name] = it->is_regular_file(kind) ? FileText(it->path()) : "<folder>";
    }
    return ec ? std::map<std::string, std::string>() : files;
}

inline std::string Difference(const std::map<std::string, std::string>& principal,
                              const std::map<std::string, std::string>& mirror) {
    std::string text;
    for (const auto& [name, content] : principal) {
        const auto other = mirror.find(name);
        if (other == mirror.end()) {
            text += "  only on the principal: " + name + "\n";
        } else if (other->second != content) {
            text += "  different: " + name + "\n";
        }
    }
    for (const auto& [name, content] : mirror) {
        if (!principal.contains(name)) {
            text += "  only on the mirror: " + name + "\n";
        }
    }
    return text;
}

class MirrorKillProgram : public MirrorProgram {
  protected:
    static constexpr const char* kBigDatabase = "Big.crvx";

    // A database of 10,000 entries beside the principal's own, so that a
    // kill often lands inside its write.
    static void SeedBig(const Server& server) {
        TCRVServerSettingsStorage storage;
        storage.LoadFromFile(server.base / "Data" / "crv_srv.cfg");
        TPassFile db;
        for (int i = 0; i < 10000; ++i) {
            TInfo2Item& entry = db.Passwords().Add();
            entry.ID = "Entry " + std::to_string(i);
            entry.SetPass("password " + std::to_string(i));
        }
        db.Loaded();
        const TKey256 key = test::SteppedKey(1, 7);
        auto fileObj = test::HostedDatabase(kBigDatabase, key);
        TCRVAccessRights& rights = fileObj->AccessUsers().Add();
        rights.UserID = storage.Users().FindByName("owner")->ID();
        rights.Attr = arOpenDatabase | arRead | arModify | arInsert;
        storage.FileObjects().Append(fileObj);
        storage.SaveToFile(server.base / "Data" / "crv_srv.cfg");
        const fs::path folder = DatabaseFolder(server.Storage(), kBigDatabase);
        fs::create_directories(folder);
        SavePassFileToFile(folder / kDatabaseFileName, key, db);
    }

    static std::string DatabaseId(test::TestClient& admin, const std::string& name) {
        const TCSDataPacket reply = Ask(admin, rqGetDatabases, "");
        pugi::xml_document document;
        const std::string xml = reply.GetDataText();
        document.load_buffer(xml.data(), xml.size());
        const pugi::xpath_node node = document.select_node(("//*[@Name='" + name + "']").c_str());
        return node ? node.node().attribute("Id").value() : std::string();
    }

    // A few changes of every kind the principal writes: accounts (the
    // settings file), databases made and deleted, entries of the small and
    // the large database. Requests cut off by the kill are fine.
    void Change(const Server& principal, std::mt19937_64& random, int round) {
        try {
            auto admin = std::make_unique<test::TestClient>(principal.port, 10s);
            if (admin->Exchange(test::LoginRequest(rqLoginServerManager, "admin", kAdminPassword))
                    .dwResult != rcOK) {
                return;
            }
            auto owner = std::make_unique<test::TestClient>(principal.port, 10s);
            owner->Exchange(test::LoginRequest(rqLoginWindows, "owner", kPassword));
            const int changes = 2 + static_cast<int>(random() % 4);
            for (int i = 0; i < changes; ++i) {
                const std::string tag = std::to_string(round) + "-" + std::to_string(i);
                switch (random() % 5) {
                    case 0: {
                        const std::string user = "<User AuthMode=\"1\" PassHash=\"" +
                                                 PassHashOf(kPassword) + "\"></User>";
                        Ask(*admin, rqAddUser, "user" + tag, user);
                        break;
                    }
                    case 1:
                        Ask(*admin, rqCreateDatabase, "Made" + tag + ".crvx", "made");
                        made_.push_back("Made" + tag + ".crvx");
                        break;
                    case 2:
                        if (!made_.empty()) {
                            const std::string name = made_[random() % made_.size()];
                            const std::string id = DatabaseId(*admin, name);
                            if (!id.empty()) {
                                Ask(*admin, rqDeleteDatabase, id);
                            }
                        }
                        break;
                    case 3:
                        Ask(*owner, rqAddEntry, kDatabase, PackEntry("Small " + tag));
                        break;
                    default:
                        Ask(*owner, rqAddEntry, kBigDatabase, PackEntry("Big " + tag));
                        break;
                }
            }
        } catch (const std::exception&) {
        }
    }

    std::vector<std::string> made_;

    // Waits for a principal started again after a kill to settle with its
    // mirror: the mirror holds on its disk what the principal holds, and the
    // principal reports nothing left to push. A failure names the files that
    // differ and the principal's status.
    static ::testing::AssertionResult Settled(const Server& principal, const Server& mirror) {
        std::map<std::string, std::string> own;
        std::map<std::string, std::string> copy;
        std::string status;
        const bool settled = WaitUntil(
            [&] {
                own = MirroredFiles(principal);
                copy = MirroredFiles(mirror);
                status = Status(principal);
                return !own.empty() && own == copy &&
                       status == std::string(kPrincipalRole) + "\r\n" + std::string(kSynchronized);
            },
            120s);
        if (settled) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << Difference(own, copy) << status;
    }

    // The two moments a kill is aimed at while changes stream in: an append
    // to a journal, or a fold of it into its full file (with a mirror, each
    // push first folds the journals, every second).
    struct KillMoment {
        const char* during;
        bool mirrored;
    };
    static constexpr KillMoment kKillMoments[] = {
        {"an append", false},
        {"a fold", true},
    };

    // The principal for the moment, prepared but not seeded or started;
    // for a fold its mirror too.
    Server PrepareFor(const KillMoment& moment, const std::string& tag,
                      std::optional<Server>& mirror, const std::string& settings = "PortREST=0\n") {
        if (moment.mirrored) {
            mirror = Prepare("mirror-" + tag, "MirrorRole=2\n", settings);
        }
        return Prepare("principal-" + tag,
                       moment.mirrored ? "MirrorRole=1\nMirrorAddress=127.0.0.1\nMirrorPort=" +
                                             std::to_string(mirror->port) + "\nMirrorInterval=1\n"
                                       : "",
                       settings);
    }

    // Starts the row's servers, its mirror first.
    void StartRow(Server& principal, std::optional<Server>& mirror) {
        if (mirror) {
            ASSERT_NO_FATAL_FAILURE(Run(*mirror));
        }
        ASSERT_NO_FATAL_FAILURE(Run(principal));
    }

    // Ends a row: the principal is killed wherever it is (its last round
    // checked, nothing of it is read again), its mirror stopped.
    void EndRow(Server& principal, std::optional<Server>& mirror) {
        ::kill(principal.pid, SIGKILL);
        WaitForExit(principal.pid, 30s);
        if (mirror) {
            Stop(*mirror);
        }
    }

    // A moment a kill waits for: a file of that name appearing in the folder.
    struct KillAim {
        std::filesystem::path folder;
        std::function<bool(std::string_view name)> file;
    };

    // Changers, each on a connection of its own signed in as the user, call
    // change(client, changer, n) for n = 0, 1, ... until it returns false or
    // the server is killed, once a random number of changes (1 to 200) were
    // answered (then, if `aim` is given, as soon as a file it names appears,
    // which it must within a minute); the server is started again once they
    // have stopped.
    void KillWhileChanging(
        Server& principal, std::mt19937_64& random, int changers, std::uint32_t login,
        std::string_view user, std::string_view password,
        const std::function<bool(test::TestClient& client, int changer, int n)>& change,
        const KillAim* aim = nullptr) {
        std::atomic<bool> stop{false};
        std::mutex answeredMutex;
        std::condition_variable anAnswer;
        // The kill comes after a random number of answered changes: a
        // moment picked among the changes, whatever the machine's speed.
        const std::uint64_t killAfter = 1 + random() % 200;
        std::uint64_t answered = 0;
        std::vector<std::thread> threads;
        for (int c = 0; c < changers; ++c) {
            threads.emplace_back([&, c] {
                try {
                    test::TestClient client(principal.port, 10s);
                    client.Exchange(test::LoginRequest(login, user, password));
                    for (int n = 0; !stop && change(client, c, n); ++n) {
                        const std::lock_guard lock(answeredMutex);
                        ++answered;
                        anAnswer.notify_all();
                    }
                } catch (const std::exception&) {
                    // Cut off by the kill.
                }
            });
        }
        // On a busy machine the sign-ins alone may take longer than any
        // fixed time: the count of answers, not the clock, says when.
        bool enoughAnswered = false;
        {
            std::unique_lock lock(answeredMutex);
            enoughAnswered = anAnswer.wait_for(lock, 120s, [&] { return answered >= killAfter; });
        }
        const bool aimed = !aim || test::WaitForFileIn(aim->folder, aim->file, 60s);
        ::kill(principal.pid, SIGKILL);
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_EQ(WaitForExit(principal.pid, 30s), 128 + SIGKILL);
        ASSERT_TRUE(enoughAnswered)
            << "fewer than " << killAfter << " changes were answered within two minutes";
        ASSERT_TRUE(aimed) << "the moment aimed at did not come within a minute";
        ASSERT_NO_FATAL_FAILURE(Run(principal));
    }
};

}  // namespace cv::mirror_servers
