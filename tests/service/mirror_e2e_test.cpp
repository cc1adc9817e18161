// Mirroring between two running programs on loopback: a principal pushes its
// users, databases and entries to a mirror that refuses changes from its own
// clients; a hostile principal cannot write outside the mirror's layout; a
// mirror that presents a new certificate gets nothing until the principal's
// mirror settings are saved again; a principal killed at any moment ends,
// once restarted, with the mirror holding exactly its files; a database
// creation or deletion that was answered survives a kill on both servers;
// and so does each kind of answered settings change, on one server and on a
// principal with its mirror.
//
// The kill tests run CV_MIRROR_KILL_ROUNDS rounds (2 unless set); the one
// that kills at random moments starts from the seed CV_MIRROR_KILL_SEED
// (random unless set) and prints it.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/otpauth.h"
#include "common/model/policies.h"
#include "common/model/server_settings_storage.h"
#include "common/model/sync_files.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/entry.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/passfile/textcipher.h"
#include "common/wire/request_codes.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "server/core/text_store.h"
#include "server/store/database_storage.h"
#include "server/store/shared_links.h"
#include "server/store/store_paths.h"
#include "service/service_program.h"
#include "support/hosted_database.h"
#include "support/test_client.h"

namespace cv::mirror_e2e_test {
namespace {

constexpr std::string_view kAdminPassword = "Adm1n-Mirror-Pass-5";
constexpr std::string_view kPassword = "Correct horse 7";
constexpr const char* kDatabase = "Team.crvx";
constexpr std::string_view kPrincipalRole = "The server has been configured as Principal.";
constexpr std::string_view kMirrorRole = "The server has been configured as Mirror.";
constexpr std::string_view kSynchronized = "Synchronized with the mirror server.";

// What a mirror answers a change of what its principal pushes.
std::string MirrorRefusal() {
    return TextStore().Text("strMirrorTakesNoChanges");
}

struct Server {
    fs::path base;
    std::uint16_t port = 0;
    pid_t pid = 0;

    fs::path Events() const { return base / "events.jsonl"; }
    fs::path Storage() const { return base / "Data" / "DB"; }
};

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Every entry below the folder; the content of the files in "Data" (the
// logs change with every request and count by name only).
std::map<std::string, std::string> Listing(const fs::path& folder) {
    std::map<std::string, std::string> listing;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).generic_string();
        const bool data = name.starts_with("Data/") && entry.is_regular_file();
        listing[name] = data ? FileText(entry.path()) : std::string();
    }
    return listing;
}

std::string PackEntry(const std::string& name) {
    TPassFile pack;
    pack.Passwords().Add().ID = name;
    MemoryStream stream;
    pack.SaveToStream(stream, true, BuiltinKey());
    return std::string(stream.Text());
}

TCSDataPacket Ask(test::TestClient& client, std::uint32_t code, std::string_view text,
                  std::string_view data = {}, std::string_view data2 = {}) {
    return client.Exchange(test::RequestPacket(code, text, data, data2));
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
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

TEST_F(MirrorProgram, HostilePrincipalChangesNothingAndClientsCannotChangeTheMirror) {
    Server mirror = Prepare("mirror", "MirrorRole=2\n");
    Run(mirror);
    const std::string hash = PassHashOf(kAdminPassword);

    // A wrong hash is a failed sign-in: refused, and the connection closed.
    {
        test::TestClient wrong(mirror.port, 30s);
        const TCSDataPacket reply = Ask(wrong, rqMirrorLogin, PassHashOf("guess"));
        EXPECT_EQ(reply.dwResult, rcFailed);
        EXPECT_EQ(reply.GetText(), SysErrorMessage(1326));
        EXPECT_TRUE(wrong.ClosedByServer());
    }

    auto principal = MirrorSession(mirror, hash);
    const TCSDataPacket hello = Ask(*principal, rqMirrorHello, "");
    ASSERT_EQ(hello.dwResult, rcOK) << hello.GetText();
    EXPECT_EQ(hello.GetText(), "2");
    EXPECT_NE(hello.GetData2Text().find(R"("role":"2")"), std::string::npos);

    // The first auto-save writes the files a fresh server lacks; after it the
    // folder holds still.
    ASSERT_TRUE(
        WaitUntil([&] { return fs::exists(mirror.base / "Data" / "shared_links.cfg"); }, 60s));
    std::this_thread::sleep_for(500ms);
    const std::map<std::string, std::string> before = Listing(mirror.base);
    const auto put = [&](const std::string& name, int type, int action, std::string_view data) {
        const std::string entry = R"({"name":")" + name + R"(","modified":"46000","action":")" +
                                  std::to_string(action) + R"(","type":")" + std::to_string(type) +
                                  R"("})";
        return Ask(*principal, rqMirrorPutObject, entry, data);
    };
    const std::string absolute = (mirror.base / "Data" / "x").string();
    const std::vector<std::string> names = {"../x",
                                            "/etc/x",
                                            "Data/../../x",
                                            "Data\\\\..\\\\..\\\\x",
                                            "..\\\\x.dbp",
                                            absolute,
                                            "C:\\\\x.dbp",
                                            "x.dbp\\\\..\\\\..\\\\y",
                                            "Data\\\\certs.cfg",
                                            "Data\\\\sync_srv.cfg"};
    for (const std::string& name : names) {
        for (int type = 0; type <= 2; ++type) {
            for (int action = 0; action <= 1; ++action) {
                SCOPED_TRACE(name + " type " + std::to_string(type) + " action " +
                             std::to_string(action));
                const TCSDataPacket reply = put(name, type, action, "payload");
                EXPECT_EQ(reply.dwResult, rcError) << reply.GetText();
            }
        }
    }
    // A server data file that does not load, and one taken away.
    EXPECT_EQ(put("Data\\\\crv_srv.cfg", 0, 0, "not a settings file").dwResult, rcError);
    EXPECT_EQ(put("Data\\\\default.localpolicy", 0, 0, "not a policy").dwResult, rcError);
    EXPECT_EQ(put("Data\\\\crv_srv.cfg", 0, 1, "").dwResult, rcError);
    EXPECT_EQ(Listing(mirror.base), before);
    for (const fs::path& outside :
         {folder_ / "x", folder_ / "x.dbp", folder_ / "y", fs::path("/etc/x")}) {
        EXPECT_FALSE(fs::exists(outside)) << outside;
    }

    // The session goes on, and the mirror still signs its administrator in.
    EXPECT_EQ(Ask(*principal, rqMirrorHello, "").dwResult, rcOK);
    auto admin = Admin(mirror);
    EXPECT_EQ(Ask(*admin, rqGetMirrorSettings, "").GetText(), kMirrorRole);
    // Changes from the mirror's own clients are refused.
    const TCSDataPacket create = Ask(*admin, rqCreateDatabase, "Local.crvx", "");
    EXPECT_EQ(create.dwResult, rcError);
    EXPECT_EQ(create.GetText(), MirrorRefusal());
    EXPECT_FALSE(fs::exists(mirror.Storage() / "Local.dbp"));
    // An ordinary session may not push.
    const TCSDataPacket asAdmin =
        Ask(*admin, rqMirrorPutObject,
            R"({"name":"Sales.dbp","modified":"1","action":"0","type":"1"})");
    EXPECT_EQ(asAdmin.dwResult, rcError);
    EXPECT_EQ(asAdmin.GetText(), SysErrorMessage(5));
}

TEST_F(MirrorProgram, PrincipalPushesChangesAndPinsTheMirrorCertificate) {
    Server mirror = Prepare("mirror", "MirrorRole=2\n");
    Server principal =
        Prepare("principal", "MirrorRole=1\nMirrorAddress=127.0.0.1\nMirrorPort=" +
                                 std::to_string(mirror.port) + "\nMirrorInterval=1\n");
    Seed(principal);
    Run(mirror);
    Run(principal);

    // The first cycles copy what the principal holds.
    const auto copied = [&](const fs::path& relative) {
        return SameFile(principal.base / relative, mirror.base / relative);
    };
    const fs::path teamFile = fs::path("Data") / "DB" / "Team.dbp" / kDatabaseFileName;
    ASSERT_TRUE(WaitUntil([&] { return copied("Data/crv_srv.cfg") && copied(teamFile); }, 60s))
        << Status(principal);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Status(principal) ==
                   std::string(kPrincipalRole) + "\r\n" + std::string(kSynchronized);
        },
        30s))
        << Status(principal);
    EXPECT_EQ(Status(mirror), kMirrorRole);

    // A principal is no mirror: the mirror sign-in is refused there.
    {
        test::TestClient client(principal.port, 30s);
        const TCSDataPacket reply = Ask(client, rqMirrorLogin, PassHashOf(kAdminPassword));
        EXPECT_EQ(reply.dwResult, rcFailed);
        EXPECT_TRUE(client.ClosedByServer());
    }

    // A user, a database and an entry change on the principal.
    {
        auto admin = Admin(principal);
        const std::string user = "<User AuthMode=\"1\" Password=\"" + EncryptText(kPassword) +
                                 "\" PassHash=\"" + PassHashOf(kPassword) + "\"></User>";
        ASSERT_EQ(Ask(*admin, rqAddUser, "newbie", user).dwResult, rcOK);
        ASSERT_EQ(Ask(*admin, rqCreateDatabase, "Fresh.crvx", "new").dwResult, rcOK);
        auto owner = SignIn(principal, rqLoginWindows, "owner", kPassword);
        const TCSDataPacket added = Ask(*owner, rqAddEntry, kDatabase, PackEntry("Own"));
        ASSERT_EQ(added.dwResult, rcOK) << added.GetText();
    }
    const fs::path freshFile = fs::path("Data") / "DB" / "Fresh.dbp" / kDatabaseFileName;
    const std::string teamBefore = FileText(mirror.base / teamFile);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return copied(freshFile) && copied(teamFile) && copied("Data/crv_srv.cfg") &&
                   FileText(mirror.base / teamFile) != teamBefore;
        },
        90s))
        << Status(principal);
    {
        auto newbie = SignIn(mirror, rqLoginWindows, "newbie", kPassword);
        auto owner = SignIn(mirror, rqLoginWindows, "owner", kPassword);
        const TCSDataPacket download = Ask(*owner, rqDownloadDatabase, kDatabase);
        ASSERT_EQ(download.dwResult, rcOK) << download.GetText();
        MemoryStream stream(
            std::span<const std::uint8_t>(download.lpData.data(), download.lpData.size()));
        const auto db = LoadPassFileFromStream(stream, BuiltinKey());
        std::set<std::string> names;
        for (const TInfo2Item& item : db->Passwords()) {
            names.insert(item.ID);
        }
        EXPECT_EQ(names, (std::set<std::string>{"Mail", "Own"}));
        // The mirror's clients change nothing there.
        const TCSDataPacket refused = Ask(*owner, rqAddEntry, kDatabase, PackEntry("Mine"));
        EXPECT_EQ(refused.GetText(), MirrorRefusal());
        // Nor their own passwords, which the next push would take back.
        const TCSDataPacket password =
            Ask(*owner, rqChangePassword, EncryptText(kPassword) + "\n" + EncryptText("Other-1"));
        EXPECT_EQ(password.dwResult, rcError);
        EXPECT_EQ(password.GetText(), MirrorRefusal());
    }

    // The mirror comes back with a certificate of its own making.
    Stop(mirror);
    fs::remove(mirror.base / "Cert" / "default_SERVER.crt");
    fs::remove(mirror.base / "Cert" / "default_SERVER.key");
    Run(mirror);
    {
        auto admin = Admin(principal);
        ASSERT_EQ(Ask(*admin, rqCreateDatabase, "Later.crvx", "").dwResult, rcOK);
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Status(principal).find("certificate of the mirror server has changed") !=
                   std::string::npos;
        },
        60s))
        << Status(principal);
    // Several cycles later still nothing has reached the mirror. Each cycle
    // shows "Connecting..." while it tries, so the refusal is waited for.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(WaitUntil(
        [&] { return Status(principal).find("nothing was sent") != std::string::npos; }, 10s))
        << Status(principal);
    EXPECT_FALSE(fs::exists(mirror.Storage() / "Later.dbp"));

    // Saving the settings again trusts the certificate the mirror has now.
    {
        auto admin = Admin(principal);
        const std::string settings =
            R"({"mirror_role":1,"principal_address":"","principal_port":25018,)"
            R"("mirror_address":"127.0.0.1","mirror_port":)" +
            std::to_string(mirror.port) + "}";
        const TCSDataPacket saved = Ask(*admin, rqSetMirrorSettings, "", settings);
        ASSERT_EQ(saved.dwResult, rcOK) << saved.GetText();
        EXPECT_TRUE(saved.GetText().starts_with(kPrincipalRole)) << saved.GetText();
        EXPECT_EQ(saved.GetDataText(), settings);
    }
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(mirror.Storage() / "Later.dbp"); }, 60s))
        << Status(principal);
}

// What mirroring covers, as it lies on the disk: the settings and the policy,
// and every database folder with its files (temporary ones included, so a
// leftover shows). Empty when a folder changed while it was read. Names are
// worked out lexically: a file the server removes between the listing and the
// read must not throw.
std::map<std::string, std::string> MirroredFiles(const Server& server) {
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

std::string Difference(const std::map<std::string, std::string>& principal,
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

std::uint64_t SeedFromEnvironment() {
    if (const char* text = std::getenv("CV_MIRROR_KILL_SEED"); text != nullptr && *text != 0) {
        return std::strtoull(text, nullptr, 10);
    }
    return std::random_device{}();
}

int RoundsFromEnvironment() {
    const char* text = std::getenv("CV_MIRROR_KILL_ROUNDS");
    return text != nullptr && *text != 0 ? std::max(1, std::atoi(text)) : 2;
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

    // Changers, each on a connection of its own signed in as the user, call
    // change(client, changer, n) for n = 0, 1, ... until it returns false or
    // the server is killed, at a random moment one to four seconds in (then,
    // if `aim` is given, as soon as it holds, or five seconds on); the server
    // is started again once they have stopped.
    void KillWhileChanging(
        Server& principal, std::mt19937_64& random, int changers, std::uint32_t login,
        std::string_view user, std::string_view password,
        const std::function<bool(test::TestClient& client, int changer, int n)>& change,
        const std::function<bool()>& aim = nullptr) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int c = 0; c < changers; ++c) {
            threads.emplace_back([&, c] {
                try {
                    test::TestClient client(principal.port, 10s);
                    client.Exchange(test::LoginRequest(login, user, password));
                    for (int n = 0; !stop && change(client, c, n); ++n) {
                    }
                } catch (const std::exception&) {
                    // Cut off by the kill.
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 + random() % 3000));
        if (aim) {
            const auto until = std::chrono::steady_clock::now() + 5s;
            while (!aim() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(200us);
            }
        }
        ::kill(principal.pid, SIGKILL);
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_EQ(WaitForExit(principal.pid, 30s), 128 + SIGKILL);
        ASSERT_NO_FATAL_FAILURE(Run(principal));
    }
};

TEST_F(MirrorKillProgram, APrincipalKilledAtAnyMomentEndsWithTheMirrorHoldingItsFiles) {
    const std::uint64_t seed = SeedFromEnvironment();
    const int rounds = RoundsFromEnvironment();
    std::cout << "mirror kill test: seed " << seed << ", " << rounds << " rounds" << std::endl;
    std::mt19937_64 random(seed);

    Server mirror = Prepare("mirror", "MirrorRole=2\n");
    Server principal =
        Prepare("principal", "MirrorRole=1\nMirrorAddress=127.0.0.1\nMirrorPort=" +
                                 std::to_string(mirror.port) + "\nMirrorInterval=1\n");
    Seed(principal);
    SeedBig(principal);
    ASSERT_NO_FATAL_FAILURE(Run(mirror));
    ASSERT_NO_FATAL_FAILURE(Run(principal));

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        Change(principal, random, round);
        // Across the pushes, the auto-save (every 10 seconds from the start:
        // it writes the entries and the accounts), the database writes and
        // the deletions the changes set off.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 11000));
        ::kill(principal.pid, SIGKILL);
        ASSERT_EQ(WaitForExit(principal.pid, 30s), 128 + SIGKILL);
        ASSERT_NO_FATAL_FAILURE(Run(principal));

        std::map<std::string, std::string> own;
        std::map<std::string, std::string> copy;
        const bool equal = WaitUntil(
            [&] {
                own = MirroredFiles(principal);
                copy = MirroredFiles(mirror);
                return !own.empty() && own == copy;
            },
            90s);
        ASSERT_TRUE(equal) << Difference(own, copy) << Status(principal);
        for (const auto& [name, content] : own) {
            EXPECT_FALSE(IsSafeWriteTempName(fs::path(name).filename().string())) << name;
        }
        // Nothing pending: the status says so within a cycle or two.
        std::string status;
        EXPECT_TRUE(WaitUntil(
            [&] {
                status = Status(principal);
                return status == std::string(kPrincipalRole) + "\r\n" + std::string(kSynchronized);
            },
            30s))
            << status;
    }
}

// A principal killed right after it answered a database's creation or
// deletion: once it is running again and has pushed, both servers hold the
// database whole, with the permission it was made with, or not at all.
TEST_F(MirrorKillProgram, AnAnsweredCreateOrDeleteSurvivesAKillOnBothServers) {
    const int rounds = RoundsFromEnvironment();
    std::cout << "create and delete kill test: " << rounds << " rounds" << std::endl;
    Server mirror = Prepare("mirror", "MirrorRole=2\n");
    Server principal =
        Prepare("principal", "MirrorRole=1\nMirrorAddress=127.0.0.1\nMirrorPort=" +
                                 std::to_string(mirror.port) + "\nMirrorInterval=1\n");
    Seed(principal);
    std::string ownerId;
    {
        TCRVServerSettingsStorage storage;
        storage.LoadFromFile(principal.base / "Data" / "crv_srv.cfg");
        ownerId = storage.Users().FindByName("owner")->ID();
    }
    ASSERT_NO_FATAL_FAILURE(Run(mirror));
    ASSERT_NO_FATAL_FAILURE(Run(principal));

    const auto killAndRestart = [&] {
        ::kill(principal.pid, SIGKILL);
        ASSERT_EQ(WaitForExit(principal.pid, 30s), 128 + SIGKILL);
        ASSERT_NO_FATAL_FAILURE(Run(principal));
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
        ASSERT_TRUE(settled) << Difference(own, copy) << status;
    };
    const auto ownerOpens = [&](const Server& server, const std::string& name) {
        auto owner = SignIn(server, rqLoginWindows, "owner", kPassword);
        return Ask(*owner, rqDownloadDatabase, name);
    };
    const std::string rights = std::to_string(arOpenDatabase | arRead | arModify | arInsert);

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "Kept" + std::to_string(round) + ".crvx";
        const fs::path folder = fs::path("Kept" + std::to_string(round) + ".dbp");
        {
            auto admin = Admin(principal);
            const std::string permissions =
                R"(<FileObject Name=")" + name + R"("><AccessRights><Client UserId=")" + ownerId +
                R"(" Attr=")" + rights + R"("/></AccessRights></FileObject>)";
            const TCSDataPacket created = Ask(*admin, rqCreateDatabase, name, "kept", permissions);
            ASSERT_EQ(created.dwResult, rcOK) << created.GetText();
            ASSERT_NO_FATAL_FAILURE(killAndRestart());
        }
        for (const Server* server : {&principal, &mirror}) {
            SCOPED_TRACE(server->base.filename().string());
            EXPECT_TRUE(fs::exists(server->Storage() / folder / kDatabaseFileName));
            const TCSDataPacket opened = ownerOpens(*server, name);
            EXPECT_EQ(opened.dwResult, rcOK) << opened.GetText();
        }

        {
            auto admin = Admin(principal);
            const std::string id = DatabaseId(*admin, name);
            ASSERT_FALSE(id.empty());
            const TCSDataPacket deleted = Ask(*admin, rqDeleteDatabase, id);
            ASSERT_EQ(deleted.dwResult, rcOK) << deleted.GetText();
            ASSERT_NO_FATAL_FAILURE(killAndRestart());
        }
        for (const Server* server : {&principal, &mirror}) {
            SCOPED_TRACE(server->base.filename().string());
            EXPECT_FALSE(fs::exists(server->Storage() / folder));
            auto admin = Admin(*server);
            EXPECT_EQ(DatabaseId(*admin, name), "");
        }
    }
}

// A principal killed right after it answered a change of a database's
// entries or folders: once it runs again, it and its mirror hold the change.
TEST_F(MirrorKillProgram, AnAnsweredEntryOrFolderChangeSurvivesAKillOnBothServers) {
    Server mirror = Prepare("mirror", "MirrorRole=2\n");
    Server principal =
        Prepare("principal", "MirrorRole=1\nMirrorAddress=127.0.0.1\nMirrorPort=" +
                                 std::to_string(mirror.port) + "\nMirrorInterval=1\n");
    Seed(principal);
    ASSERT_NO_FATAL_FAILURE(Run(mirror));
    ASSERT_NO_FATAL_FAILURE(Run(principal));

    const auto download = [](const Server& server) -> std::unique_ptr<TPassFile> {
        auto owner = SignIn(server, rqLoginWindows, "owner", kPassword);
        const TCSDataPacket reply = Ask(*owner, rqDownloadDatabase, kDatabase);
        if (reply.dwResult != rcOK) {
            ADD_FAILURE() << reply.GetText();
            return std::make_unique<TPassFile>();
        }
        MemoryStream stream(
            std::span<const std::uint8_t>(reply.lpData.data(), reply.lpData.size()));
        return LoadPassFileFromStream(stream, BuiltinKey());
    };
    const auto idOf = [](TPassFile& db, const std::string& path) {
        TInfo2Item* item = db.Passwords().Find(path);
        if (item == nullptr && db.Passwords().Find("Box") != nullptr) {
            item = db.Passwords().Find("Box")->SubItems().Find(path);
        }
        return item != nullptr ? item->FingerPrint : std::string("none");
    };
    const std::string folder = [] {
        TPassFile pack;
        TInfo2Item& box = pack.Passwords().Add();
        box.ID = "Box";
        box.IsGroup = true;
        MemoryStream stream;
        pack.SaveToStream(stream, true, BuiltinKey());
        return std::string(stream.Text());
    }();

    struct Step {
        const char* what;
        std::function<TCSDataPacket(test::TestClient&, TPassFile&)> change;
        std::function<bool(TPassFile&)> done;
    };
    const auto top = [](TPassFile& db, const char* name) {
        return db.Passwords().Find(name) != nullptr;
    };
    const auto inBox = [](TPassFile& db, const char* name) {
        TInfo2Item* box = db.Passwords().Find("Box");
        return box != nullptr && box->SubItems().Find(name) != nullptr;
    };
    const Step steps[] = {
        {"add an entry",
         [&](test::TestClient& c, TPassFile&) {
             return Ask(c, rqAddEntry, kDatabase, PackEntry("Added"));
         },
         [&](TPassFile& db) { return top(db, "Added"); }},
        {"add a folder",
         [&](test::TestClient& c, TPassFile&) { return Ask(c, rqAddEntry, kDatabase, folder); },
         [&](TPassFile& db) { return top(db, "Box"); }},
        {"modify an entry",
         [&](test::TestClient& c, TPassFile& db) {
             return Ask(c, rqModifyEntry, kDatabase, PackEntry("Mail changed"), idOf(db, "Mail"));
         },
         [&](TPassFile& db) { return top(db, "Mail changed") && !top(db, "Mail"); }},
        {"move an entry into a folder",
         [&](test::TestClient& c, TPassFile& db) {
             return Ask(c, rqMoveEntry, kDatabase, idOf(db, "Box"), idOf(db, "Added"));
         },
         [&](TPassFile& db) { return inBox(db, "Added") && !top(db, "Added"); }},
        {"rename a folder",
         [&](test::TestClient& c, TPassFile& db) {
             return Ask(c, rqRenameFolder, kDatabase, "Crate", idOf(db, "Box"));
         },
         [&](TPassFile& db) { return top(db, "Crate") && !top(db, "Box"); }},
        {"delete an entry",
         [&](test::TestClient& c, TPassFile& db) {
             return Ask(c, rqDeleteEntry, kDatabase, "gone", idOf(db, "Mail changed"));
         },
         [&](TPassFile& db) { return !top(db, "Mail changed"); }},
        {"delete a folder",
         [&](test::TestClient& c, TPassFile& db) {
             return Ask(c, rqDeleteFolder, kDatabase, "gone", idOf(db, "Crate"));
         },
         [&](TPassFile& db) { return !top(db, "Crate"); }},
    };
    const auto synchronized = [&] {
        return Status(principal) ==
               std::string(kPrincipalRole) + "\r\n" + std::string(kSynchronized);
    };
    ASSERT_TRUE(WaitUntil(synchronized, 90s)) << Status(principal);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        {
            auto db = download(principal);
            auto owner = SignIn(principal, rqLoginWindows, "owner", kPassword);
            const TCSDataPacket reply = step.change(*owner, *db);
            ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
            // Killed at once: the auto-save has not come round yet.
            ::kill(principal.pid, SIGKILL);
            ASSERT_EQ(WaitForExit(principal.pid, 30s), 128 + SIGKILL);
        }
        ASSERT_NO_FATAL_FAILURE(Run(principal));
        auto db = download(principal);
        EXPECT_TRUE(step.done(*db));
        const bool mirrored = WaitUntil(
            [&] {
                auto copy = download(mirror);
                return step.done(*copy);
            },
            90s);
        EXPECT_TRUE(mirrored) << Status(principal);
    }
}

// Changers add entries to the database of 10,000 entries without pause until
// the server is killed: in the middle of an append to its journal, or of a
// fold (with a mirror, each push first folds the journal into the file,
// every second). Once it runs again, every entry answered is there.
TEST_F(MirrorKillProgram, EveryAnsweredEntrySurvivesAKillDuringAnAppendOrAFold) {
    const int rounds = RoundsFromEnvironment();
    const std::uint64_t seed = SeedFromEnvironment();
    std::cout << "entry kill test: seed " << seed << ", " << rounds << " rounds" << std::endl;
    std::mt19937_64 random(seed);
    for (const KillMoment& moment : kKillMoments) {
        SCOPED_TRACE(std::string("a kill during ") + moment.during);
        const std::string tag = moment.mirrored ? "fold" : "append";
        std::optional<Server> mirror;
        Server principal = PrepareFor(moment, tag, mirror);
        Seed(principal);
        SeedBig(principal);
        if (mirror) {
            ASSERT_NO_FATAL_FAILURE(Run(*mirror));
        }
        ASSERT_NO_FATAL_FAILURE(Run(principal));
        std::set<std::string> answered;
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
            {
                // The database is loaded (which takes a while) before the
                // changers start, so that the kill finds them changing it.
                auto owner = SignIn(principal, rqLoginWindows, "owner", kPassword);
                const std::string first = tag + "-" + std::to_string(round);
                const TCSDataPacket added = Ask(*owner, rqAddEntry, kBigDatabase, PackEntry(first));
                ASSERT_EQ(added.dwResult, rcOK) << added.GetText();
                answered.insert(first);
            }
            std::mutex mutex;
            ASSERT_NO_FATAL_FAILURE(KillWhileChanging(
                principal, random, 4, rqLoginWindows, "owner", kPassword,
                [&](test::TestClient& owner, int c, int n) {
                    const std::string name = tag + "-" + std::to_string(round) + "-" +
                                             std::to_string(c) + "-" + std::to_string(n);
                    if (Ask(owner, rqAddEntry, kBigDatabase, PackEntry(name)).dwResult != rcOK) {
                        return false;
                    }
                    const std::lock_guard lock(mutex);
                    answered.insert(name);
                    return true;
                }));

            auto owner = SignIn(principal, rqLoginWindows, "owner", kPassword);
            const TCSDataPacket reply = Ask(*owner, rqDownloadDatabase, kBigDatabase);
            ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
            MemoryStream stream(
                std::span<const std::uint8_t>(reply.lpData.data(), reply.lpData.size()));
            const auto db = LoadPassFileFromStream(stream, BuiltinKey());
            std::set<std::string> held;
            for (const TInfo2Item& item : db->Passwords()) {
                held.insert(item.ID);
            }
            std::size_t lost = 0;
            for (const std::string& name : answered) {
                if (!held.contains(name)) {
                    ADD_FAILURE() << "answered and lost: " << name;
                    if (++lost > 5) {
                        break;
                    }
                }
            }
        }
        ::kill(principal.pid, SIGKILL);
        WaitForExit(principal.pid, 30s);
        if (mirror) {
            Stop(*mirror);
        }
    }
}

// One answered change of each kind the settings file keeps, each followed at
// once by a SIGKILL: once the server is running again (and, with a mirror,
// has pushed), each side holds exactly what was answered.
class SettingsKillProgram : public MirrorKillProgram {
  protected:
    struct Ids {
        std::string owner;
        std::string kim;
        std::string group;
        std::string database;
        std::string permission;
        std::string kimSecret;
        std::string tess;
        std::string tessSecret;
        std::string tessCode;
        std::string lou;
        std::string link;
    };
    struct Change {
        const char* what;
        // Sends the change to the server, on an administrator's connection
        // unless it says otherwise; its answer must be rcOK.
        std::function<TCSDataPacket(test::TestClient& admin, const Server& server, Ids& ids)> send;
        // What each side holds once it runs again: its settings file as the
        // start read it, and the server itself for a sign-in.
        std::function<void(const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids)>
            check;
        // Whether a mirror holds it too; shared links stay with their server.
        bool mirrored = true;
    };

    static constexpr std::string_view kKimPassword = "Kim pass 0815";
    static constexpr std::string_view kOwnerNewPassword = "Owner pass 4711";
    static constexpr std::string_view kDeviceToken = "kill-test-device-token-01";

    static std::string WithPassword(std::string_view password) {
        return " Password=\"" + EncryptText(password) + "\" PassHash=\"" + PassHashOf(password) +
               "\"";
    }

    static bool SignsIn(const Server& server, std::string_view user, std::string_view password) {
        test::TestClient client(server.port, 30s);
        return client.Exchange(test::LoginRequest(rqLoginWindows, user, password)).dwResult == rcOK;
    }

    // A sign-in with the extra members of the sign-in JSON.
    static TCSDataPacket SignInWith(const Server& server, std::string_view user,
                                    std::string_view password, std::string_view json) {
        test::TestClient client(server.port, 30s);
        return client.Exchange(test::LoginRequest(rqLoginWindows, user, password, json));
    }

    static TCSDataPacket Answered() {
        TCSDataPacket reply;
        reply.dwResult = rcOK;
        return reply;
    }

    static std::shared_ptr<TCRVUserObject> Kim(TCRVServerSettingsStorage& onDisk, const Ids& ids) {
        auto kim = onDisk.Users().FindByID(ids.kim);
        EXPECT_NE(kim, nullptr);
        return kim != nullptr ? kim : std::make_shared<TCRVUserObject>();
    }

    static std::vector<Change> Changes() {
        return {
            {"account added",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 TCSDataPacket reply =
                     Ask(admin, rqAddUser, "kim",
                         "<User AuthMode=\"1\"" + WithPassword(kKimPassword) + "/>");
                 ids.kim = reply.GetText();
                 return reply;
             },
             [](const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_EQ(Kim(onDisk, ids)->Name(), "kim");
                 EXPECT_TRUE(SignsIn(server, "kim", kKimPassword));
             }},
            {"account changed",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 return Ask(admin, rqModifyUser, ids.kim,
                            R"(<User AuthMode="1" FullName="Kim Kowalski"/>)");
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_EQ(Kim(onDisk, ids)->FullName(), "Kim Kowalski");
             }},
            {"account given a role",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 return Ask(admin, rqModifyUser, ids.kim,
                            R"(<User AuthMode="1" ServerRoles=")" + std::to_string(srLogReader) +
                                R"("/>)");
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_EQ(Kim(onDisk, ids)->ServerRoles(), srLogReader);
             }},
            {"second factor reset",
             [](test::TestClient& admin, const Server& server, Ids& ids) {
                 TCRVServerSettingsStorage before;
                 before.LoadFromFile(server.base / "Data" / "crv_srv.cfg");
                 ids.kimSecret = std::string(Kim(before, ids)->TwoFactorSecret());
                 return Ask(admin, rqResetTwoFactor, ids.kim);
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_NE(Kim(onDisk, ids)->TwoFactorSecret(), ids.kimSecret);
             }},
            {"own password changed",
             [](test::TestClient&, const Server& server, Ids&) {
                 auto owner = SignIn(server, rqLoginWindows, "owner", kPassword);
                 return Ask(*owner, rqChangePassword,
                            EncryptText(kPassword) + "\n" + EncryptText(kOwnerNewPassword));
             },
             [](const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_EQ(onDisk.Users().FindByID(ids.owner)->PassHash(),
                           PassHashOf(kOwnerNewPassword));
                 EXPECT_TRUE(SignsIn(server, "owner", kOwnerNewPassword));
             }},
            {"time-based code used, device trusted",
             [](test::TestClient& admin, const Server& server, Ids& ids) {
                 TCSDataPacket reply =
                     Ask(admin, rqAddUser, "tess",
                         "<User AuthMode=\"1\" TwoFactorMode=\"" + std::to_string(tfmTotp) + "\"" +
                             WithPassword(kKimPassword) + "/>");
                 if (reply.dwResult != rcOK) {
                     return reply;
                 }
                 ids.tess = reply.GetText();
                 reply = SignInWith(server, "tess", kKimPassword, "");
                 if (reply.dwResult != rcTwoFactorNotActivated) {
                     ADD_FAILURE() << reply.GetText();
                     return reply;
                 }
                 ids.tessSecret = reply.GetData2Text();
                 ids.tessCode = TcvOTPAuthenticator().GetOTP(ids.tessSecret);
                 return SignInWith(server, "tess", kKimPassword,
                                   R"("code":")" + ids.tessCode +
                                       R"(","trust":"true","description":"laptop","token":")" +
                                       std::string(kDeviceToken) + R"(")");
             },
             [](const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 const auto tess = onDisk.Users().FindByID(ids.tess);
                 ASSERT_NE(tess, nullptr);
                 EXPECT_EQ(tess->TwoFactorSecret(), ids.tessSecret);
                 EXPECT_TRUE(tess->TwoFactorSecretActivated());
                 EXPECT_NE(tess->TwoFactorTokens().FindToken(kDeviceToken), nullptr);
                 // The code used before the kill does not sign in again.
                 EXPECT_NE(
                     SignInWith(server, "tess", kKimPassword, R"("code":")" + ids.tessCode + R"(")")
                         .dwResult,
                     rcOK);
             }},
            {"shared link made",
             [](test::TestClient&, const Server& server, Ids& ids) {
                 auto owner = SignIn(server, rqLoginWindows, "owner", kOwnerNewPassword);
                 TCSDataPacket download = Ask(*owner, rqDownloadDatabase, kDatabase);
                 if (download.dwResult != rcOK) {
                     return download;
                 }
                 MemoryStream stream(
                     std::span<const std::uint8_t>(download.lpData.data(), download.lpData.size()));
                 const auto db = LoadPassFileFromStream(stream, BuiltinKey());
                 const TInfo2Item* mail = db->Passwords().Find("Mail");
                 if (mail == nullptr) {
                     ADD_FAILURE() << "no entry Mail";
                     return TCSDataPacket{};
                 }
                 TCSDataPacket reply =
                     Ask(*owner, rqCreateSharedLink, kDatabase,
                         R"(<SharedLink EntryID=")" + mail->FingerPrint + R"(" AccessMax="2"/>)");
                 const std::string address = reply.GetText();
                 ids.link = address.substr(address.rfind('/') + 1);
                 return reply;
             },
             [](const Server& server, TCRVServerSettingsStorage&, const Ids& ids) {
                 TSharedLinkContainer links;
                 ASSERT_TRUE(links.LoadFromFile(server.base / "Data" / "shared_links.cfg"));
                 EXPECT_TRUE(links.Get(ids.link).has_value()) << ids.link;
             },
             false},
            {"group added with a member",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 TCSDataPacket reply = Ask(admin, rqAddGroup, "Ops", "<Group/>", ids.kim);
                 ids.group = reply.GetText();
                 return reply;
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 ASSERT_NE(onDisk.Groups().FindByID(ids.group), nullptr);
                 const auto memberOf = Kim(onDisk, ids)->MemberOfGroups();
                 EXPECT_NE(std::find(memberOf.begin(), memberOf.end(), ids.group), memberOf.end());
             }},
            {"group changed",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 return Ask(admin, rqModifyGroup, ids.group, R"(<Group Description="on call"/>)",
                            ids.kim);
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 const auto group = onDisk.Groups().FindByID(ids.group);
                 ASSERT_NE(group, nullptr);
                 EXPECT_EQ(group->Description(), "on call");
             }},
            {"group deleted",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 return Ask(admin, rqDeleteGroup, ids.group);
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_EQ(onDisk.Groups().FindByID(ids.group), nullptr);
             }},
            {"database renamed",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 ids.database = DatabaseId(admin, kDatabase);
                 return Ask(admin, rqModifyDatabase, ids.database,
                            R"(<FileObject Name="Renamed.crvx" Description="moved"/>)");
             },
             [](const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 const auto fileObj = onDisk.FileObjects().FindByID(ids.database);
                 ASSERT_NE(fileObj, nullptr);
                 EXPECT_EQ(fileObj->Name(), "Renamed.crvx");
                 EXPECT_EQ(fileObj->Description(), "moved");
                 EXPECT_EQ(onDisk.FileObjects().Count(), 1u);
                 EXPECT_TRUE(fs::exists(server.Storage() / "Renamed.dbp" / kDatabaseFileName));
                 EXPECT_FALSE(fs::exists(server.Storage() / "Team.dbp"));
                 auto owner = SignIn(server, rqLoginWindows, "owner", kOwnerNewPassword);
                 const TCSDataPacket opened = Ask(*owner, rqDownloadDatabase, "Renamed.crvx");
                 EXPECT_EQ(opened.dwResult, rcOK) << opened.GetText();
             }},
            {"permission added",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 TCSDataPacket reply = Ask(admin, rqAddPermission, ids.database, "",
                                           R"({"UserId":")" + ids.kim + R"(","Attr":"8193"})");
                 ids.permission = reply.GetText();
                 return reply;
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 const auto fileObj = onDisk.FileObjects().FindByID(ids.database);
                 ASSERT_NE(fileObj, nullptr);
                 const auto* permission = fileObj->AccessUsers().FindByFingerPrint(ids.permission);
                 ASSERT_NE(permission, nullptr);
                 EXPECT_EQ(permission->UserID, ids.kim);
             }},
            {"permission deleted",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 return Ask(admin, rqDeletePermissions, ids.database, ids.permission);
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 const auto fileObj = onDisk.FileObjects().FindByID(ids.database);
                 ASSERT_NE(fileObj, nullptr);
                 EXPECT_EQ(fileObj->AccessUsers().FindByFingerPrint(ids.permission), nullptr);
             }},
            {"default policy set",
             [](test::TestClient& admin, const Server&, Ids&) {
                 return Ask(admin, rqSetDefaultPolicy, "", R"(<Policy InfoClasses="5"/>)");
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids&) {
                 EXPECT_EQ(onDisk.DefaultPolicy()->InfoClasses(), 5u);
             }},
            {"alert added",
             [](test::TestClient& admin, const Server&, Ids&) {
                 return Ask(admin, rqAddAlert, "", R"(<Alert Name="watch" AlertType="7"/>)");
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids&) {
                 ASSERT_EQ(onDisk.Alerts().Count(), 1u);
                 EXPECT_EQ(onDisk.Alerts()[0].AlertType(), 7);
             }},
            {"tenant added",
             [](test::TestClient& admin, const Server&, Ids&) {
                 return Ask(admin, rqAddTenant, "t-1",
                            R"(<Tenant TenantId="t-1" ClientId="app" DisplayName="Corp"/>)");
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids&) {
                 EXPECT_NE(onDisk.AzureTenants().FindByTenantId("t-1"), nullptr);
             }},
            {"identity provider added",
             [](test::TestClient& admin, const Server&, Ids&) {
                 return Ask(admin, rqAddOidcProvider, "p-1",
                            R"(<OidcProvider Id="p-1" DisplayName="Login" Scopes="openid"/>)");
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids&) {
                 EXPECT_NE(onDisk.OidcProviders().FindById("p-1"), nullptr);
             }},
            {"account locked out by failed sign-ins",
             [](test::TestClient& admin, const Server& server, Ids& ids) {
                 TCSDataPacket reply =
                     Ask(admin, rqAddUser, "lou",
                         "<User AuthMode=\"1\"" + WithPassword(kKimPassword) + "/>");
                 if (reply.dwResult != rcOK) {
                     return reply;
                 }
                 ids.lou = reply.GetText();
                 for (int attempt = 1; attempt <= 3; ++attempt) {
                     reply = SignInWith(server, "lou", "wrong password", "");
                 }
                 EXPECT_EQ(reply.GetText(),
                           "User made 3 failed attempts to login and has been disabled.");
                 return Answered();
             },
             [](const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 const auto lou = onDisk.Users().FindByID(ids.lou);
                 ASSERT_NE(lou, nullptr);
                 EXPECT_TRUE(lou->Disabled());
                 EXPECT_FALSE(SignsIn(server, "lou", kKimPassword));
             }},
            {"account disabled",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 return Ask(admin, rqModifyUser, ids.kim, R"(<User AuthMode="1" Disabled="1"/>)");
             },
             [](const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_TRUE(Kim(onDisk, ids)->Disabled());
                 EXPECT_FALSE(SignsIn(server, "kim", kKimPassword));
             }},
            {"account deleted",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 return Ask(admin, rqDeleteUser, ids.kim);
             },
             [](const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_EQ(onDisk.Users().FindByID(ids.kim), nullptr);
                 EXPECT_FALSE(SignsIn(server, "kim", kKimPassword));
             }},
        };
    }

    // Three failed sign-ins lock an account out; the shared link pages are
    // served.
    std::string Settings() {
        return "UserFailedLogins=3\nPortREST=" + std::to_string(FreePort()) + "\n";
    }

    // Runs the table against the principal, killed after each answer; the
    // mirror, when there is one, must end equal to it each time.
    void RunTable(Server& principal, Server* mirror) {
        Ids ids;
        {
            TCRVServerSettingsStorage storage;
            storage.LoadFromFile(principal.base / "Data" / "crv_srv.cfg");
            ids.owner = storage.Users().FindByName("owner")->ID();
        }
        for (const Change& change : Changes()) {
            SCOPED_TRACE(change.what);
            {
                auto admin = Admin(principal);
                TCSDataPacket reply = change.send(*admin, principal, ids);
                ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
                // At once, before the auto-save could write anything.
                ::kill(principal.pid, SIGKILL);
                ASSERT_EQ(WaitForExit(principal.pid, 30s), 128 + SIGKILL);
            }
            ASSERT_NO_FATAL_FAILURE(Run(principal));
            std::vector<const Server*> sides = {&principal};
            if (mirror != nullptr) {
                std::map<std::string, std::string> own;
                std::map<std::string, std::string> copy;
                std::string status;
                const bool settled = WaitUntil(
                    [&] {
                        own = MirroredFiles(principal);
                        copy = MirroredFiles(*mirror);
                        status = Status(principal);
                        return !own.empty() && own == copy &&
                               status == std::string(kPrincipalRole) + "\r\n" +
                                             std::string(kSynchronized);
                    },
                    120s);
                ASSERT_TRUE(settled) << Difference(own, copy) << status;
                sides.push_back(mirror);
            }
            for (const Server* side : sides) {
                if (side == mirror && !change.mirrored) {
                    continue;
                }
                SCOPED_TRACE(side->base.filename().string());
                TCRVServerSettingsStorage onDisk;
                onDisk.LoadFromFile(side->base / "Data" / "crv_srv.cfg");
                change.check(*side, onDisk, ids);
            }
        }
    }
};

TEST_F(SettingsKillProgram, EachAnsweredSettingsChangeSurvivesAKill) {
    Server server = Prepare("single", "", Settings());
    Seed(server);
    ASSERT_NO_FATAL_FAILURE(Run(server));
    RunTable(server, nullptr);
}

TEST_F(SettingsKillProgram, EachAnsweredSettingsChangeSurvivesAKillOnBothServers) {
    Server mirror = Prepare("mirror", "MirrorRole=2\n", Settings());
    Server principal =
        Prepare("principal",
                "MirrorRole=1\nMirrorAddress=127.0.0.1\nMirrorPort=" + std::to_string(mirror.port) +
                    "\nMirrorInterval=1\n",
                Settings());
    Seed(principal);
    ASSERT_NO_FATAL_FAILURE(Run(mirror));
    ASSERT_NO_FATAL_FAILURE(Run(principal));
    RunTable(principal, &mirror);
}

// Administrators change accounts without pause until the server is killed:
// in the middle of an append to the settings journal, or of a fold of it into
// the settings file (thousands of accounts, so that a fold takes a while;
// every other round the kill waits for a fold's file to be half written).
// Once it runs again, each account holds its last answered change, or the one
// the kill cut off, and holds it whole.
TEST_F(SettingsKillProgram, EveryAnsweredAccountChangeSurvivesAKillDuringAnAppendOrAFold) {
    const int rounds = RoundsFromEnvironment();
    const std::uint64_t seed = SeedFromEnvironment();
    std::cout << "account kill test: seed " << seed << ", " << rounds << " rounds" << std::endl;
    std::mt19937_64 random(seed);
    constexpr int kChangers = 8;
    constexpr int kChangedEach = 16;
    constexpr std::size_t kAccounts = 5000;
    for (const KillMoment& moment : kKillMoments) {
        SCOPED_TRACE(std::string("a kill during ") + moment.during);
        std::optional<Server> mirror;
        Server principal = PrepareFor(moment, moment.mirrored ? "fold" : "append", mirror);
        Seed(principal);
        // Each changer changes accounts of its own, one after another, so
        // that at most one change of each account is under way at the kill.
        struct Account {
            std::string id;
            std::string answered = "seeded";
            std::string sent = "seeded";
        };
        std::vector<Account> changed(kChangers * kChangedEach);
        {
            TCRVServerSettingsStorage storage;
            storage.LoadFromFile(principal.base / "Data" / "crv_srv.cfg");
            for (std::size_t i = 0; i < kAccounts; ++i) {
                TCRVUserObject& user = storage.Users().Add();
                user.SetName("user" + std::to_string(i));
                user.SetAuthMode(amPassword);
                user.SetFullName("seeded");
                user.SetTelephoneMobile("seeded");
                if (i < changed.size()) {
                    changed[i].id = user.ID();
                }
            }
            storage.SaveToFile(principal.base / "Data" / "crv_srv.cfg");
        }
        // A fold under way: the new settings file is being written beside
        // the old one.
        const auto folding = [&] {
            std::error_code ec;
            for (const auto& file : fs::directory_iterator(principal.base / "Data", ec)) {
                const std::string name = file.path().filename().string();
                if (name.starts_with(".crv_srv.cfg.tmp-") && IsSafeWriteTempName(name)) {
                    return true;
                }
            }
            return false;
        };
        if (mirror) {
            ASSERT_NO_FATAL_FAILURE(Run(*mirror));
        }
        ASSERT_NO_FATAL_FAILURE(Run(principal));
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
            std::atomic<int> answers{0};
            ASSERT_NO_FATAL_FAILURE(KillWhileChanging(
                principal, random, kChangers, rqLoginServerManager, "admin", kAdminPassword,
                [&](test::TestClient& admin, int c, int n) {
                    Account& account = changed[c * kChangedEach + n % kChangedEach];
                    // Two fields of one change: a record applied in part
                    // shows as a pair that differs.
                    const std::string value =
                        std::to_string(round) + "-" + std::to_string(c) + "-" + std::to_string(n);
                    account.sent = value;
                    const TCSDataPacket reply =
                        Ask(admin, rqModifyUser, account.id,
                            R"(<User AuthMode="1" FullName=")" + value + R"(" TelephoneMobile=")" +
                                value + R"("/>)");
                    if (reply.dwResult != rcOK) {
                        return false;
                    }
                    account.answered = value;
                    ++answers;
                    return true;
                },
                moment.mirrored && round % 2 == 1 ? std::function<bool()>(folding) : nullptr));
            EXPECT_GT(answers, 0);

            TCRVServerSettingsStorage onDisk;
            onDisk.LoadFromFile(principal.base / "Data" / "crv_srv.cfg");
            // The seeded accounts, the owner and the administrator.
            EXPECT_EQ(onDisk.Users().Count(), kAccounts + 2);
            int lost = 0;
            for (Account& account : changed) {
                const auto user = onDisk.Users().FindByID(account.id);
                ASSERT_NE(user, nullptr) << account.id;
                const std::string held = user->FullName();
                EXPECT_EQ(user->TelephoneMobile(), held) << "applied in part: " << account.id;
                if (held != account.answered && held != account.sent && lost++ < 5) {
                    ADD_FAILURE() << "answered " << account.answered << " and lost: " << held;
                }
                account.answered = held;
                account.sent = held;
            }
        }
        ::kill(principal.pid, SIGKILL);
        WaitForExit(principal.pid, 30s);
        if (mirror) {
            Stop(*mirror);
        }
    }
}

}  // namespace
}  // namespace cv::mirror_e2e_test
