// Mirroring between two running programs on loopback: a principal pushes its
// users, databases and entries to a mirror that refuses changes from its own
// clients; a hostile principal cannot write outside the mirror's layout; a
// mirror that presents a new certificate gets nothing until the principal's
// mirror settings are saved again; a principal killed at any moment ends,
// once restarted, with the mirror holding exactly its files; and a database
// creation or deletion, or an entry or folder change, that was answered
// survives a kill on both servers.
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
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/model/policies.h"
#include "common/model/sync_files.h"
#include "common/passfile/entry.h"
#include "common/passfile/textcipher.h"
#include "platform/syserror.h"
#include "server/core/text_store.h"
#include "service/mirror_servers.h"

namespace cv::mirror_e2e_test {
namespace {

using namespace mirror_servers;

// What a mirror answers a change of what its principal pushes.
std::string MirrorRefusal() {
    return TextStore().Text("strMirrorTakesNoChanges");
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
        ASSERT_TRUE(Settled(principal, mirror));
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

// A principal killed after it answered an entry and before it pushed it:
// started again, with no one opening the database, its first pushes carry
// the journal's entry to the mirror, and "Synchronized" is said only once
// the mirror's file holds it.
TEST_F(MirrorKillProgram, AJournalledEntryReachesTheMirrorWithoutAReaderAfterAKill) {
    constexpr int kInterval = 3;
    Server mirror = Prepare("mirror", "MirrorRole=2\n");
    Server principal =
        Prepare("principal",
                "MirrorRole=1\nMirrorAddress=127.0.0.1\nMirrorPort=" + std::to_string(mirror.port) +
                    "\nMirrorInterval=" + std::to_string(kInterval) + "\n");
    Seed(principal);
    ASSERT_NO_FATAL_FAILURE(Run(mirror));
    ASSERT_NO_FATAL_FAILURE(Run(principal));
    ASSERT_TRUE(Settled(principal, mirror));
    const fs::path mirrored = DatabaseFolder(mirror.Storage(), kDatabase) / kDatabaseFileName;
    const auto mirrorHolds = [&] {
        try {
            return LoadPassFileFromFile(mirrored, test::SteppedKey(3, 5))
                       ->Passwords()
                       .Find("Journalled") != nullptr;
        } catch (const std::exception&) {
            // Read while the mirror replaced it.
            return false;
        }
    };
    {
        auto owner = SignIn(principal, rqLoginWindows, "owner", kPassword);
        const TCSDataPacket added = Ask(*owner, rqAddEntry, kDatabase, PackEntry("Journalled"));
        ASSERT_EQ(added.dwResult, rcOK) << added.GetText();
        ::kill(principal.pid, SIGKILL);
        ASSERT_EQ(WaitForExit(principal.pid, 30s), 128 + SIGKILL);
    }
    // The kill came before the next push.
    ASSERT_FALSE(mirrorHolds());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(Run(principal));
    std::string status;
    ASSERT_TRUE(WaitUntil(
        [&] {
            status = Status(principal);
            return status == std::string(kPrincipalRole) + "\r\n" + std::string(kSynchronized);
        },
        90s))
        << status;
    EXPECT_TRUE(mirrorHolds());
    std::cout << "the principal said it was synchronized "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count()
              << " ms after the start (mirror interval " << kInterval << " s)" << std::endl;
}

// Changers add entries to the database of 10,000 entries without pause until
// the server is killed: in the middle of an append to its journal, or of a
// fold (with a mirror, each push first folds the journal into the file,
// every second; every other round the kill waits for the fold to frame the
// journal anew while changes go on). Once it runs again, every entry
// answered is there.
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
        const KillAim framingAnew{DatabaseFolder(principal.Storage(), kBigDatabase),
                                  [](std::string_view name) {
                                      return name.starts_with("._database.crvf.journal.tmp-") &&
                                             IsSafeWriteTempName(name);
                                  }};
        ASSERT_NO_FATAL_FAILURE(StartRow(principal, mirror));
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
                },
                moment.mirrored && round % 2 == 1 ? &framingAnew : nullptr));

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
        EndRow(principal, mirror);
    }
}

}  // namespace
}  // namespace cv::mirror_e2e_test
