#include "server/store/server_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/model/policy_container.h"
#include "common/model/sync_files.h"
#include "common/model/users.h"
#include "server/store/cert_storage.h"
#include "server/store/shared_links.h"
#include "server/store/store_paths.h"
#include "store_fixture.h"
#include "support/scoped_env.h"

namespace cv::server_data_test {
namespace {

namespace fs = std::filesystem;

TEST(ServerData, EveryKindOfChangeSurvivesARestart) {
    test::StoreEnv env;
    TServerData* data = &env.Start();
    const auto restart = [&] {
        env.Stop();
        data = &env.Start();
    };

    // The settings storage.
    {
        const auto storage = data->Storage();
        TCRVUserObject& user = storage->Users().Add();
        user.SetName("alice");
        storage->AutoCreatePrivateDB = true;
        storage->AutoDeletePrivateDB = true;
        data->SetModified();
    }
    restart();
    ASSERT_NE(data->Storage()->Users().FindByName("alice"), nullptr);
    EXPECT_NE(data->Storage()->Users().FindByName("admin"), nullptr);

    // The certificate store.
    data->CertStore()->CACerts = {"-----BEGIN CERTIFICATE-----", "line"};
    data->CertStore()->SSLKeyFilePassword = "key-file-password";
    data->CertStore()->SetModified(true);
    restart();
    EXPECT_EQ(data->CertStore()->CACerts.size(), 2u);
    EXPECT_EQ(data->CertStore()->SSLKeyFilePassword, "key-file-password");
    EXPECT_EQ(fs::status(env.Base() / "Data" / "certs.cfg").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The client policy, bound to the administrator.
    {
        auto policy = std::make_shared<TPolicyContainer>();
        policy->Active = true;
        policy->MasterPassword.MinLength = 14;
        data->SetPolicyContainer(policy);
        data->SaveDefaultPolicy();
    }
    restart();
    EXPECT_TRUE(data->PolicyContainer()->Active);
    EXPECT_EQ(data->PolicyContainer()->MasterPassword.MinLength, 14);
    EXPECT_FALSE(env.Logged("Loading default local policy:"));

    // A database's entries, and the mirror list that reports them.
    {
        const auto storage = data->Storage();
        const auto fileObj = test::AddFileObject(*storage, "Team.crvx");
        data->Databases().CreateEmptyDatabase(*fileObj);
        data->Databases().OpenFileObject(*fileObj);
        fileObj->FileData()->Passwords().Add().ID = "mail server";
        fileObj->SetFileModified(true);
        data->SetModified();
    }
    restart();
    {
        const auto fileObj = data->Storage()->FileObjects().FindByName("Team.crvx");
        ASSERT_NE(fileObj, nullptr);
        EXPECT_EQ(fileObj->FileData(), nullptr);  // loaded on first use only
        data->Databases().OpenFileObject(*fileObj);
        EXPECT_EQ(test::EntryNames(*fileObj->FileData()), std::vector<std::string>{"mail server"});
        const auto* listed =
            data->SyncContainer()->SyncFileObjects().Find("Team.dbp\\_database.crvf");
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(listed->FAction, saChanged);
    }

    // A private database made and then deleted with its user.
    {
        const auto storage = data->Storage();
        const auto alice = storage->Users().FindByName("alice");
        const auto privateDb = data->Databases().CreatePrivateDB(*alice);
        ASSERT_NE(privateDb, nullptr);
        EXPECT_EQ(privateDb->Name(), "Private_DB_alice.crvx");
        data->SetModified();
    }
    restart();
    {
        const auto storage = data->Storage();
        const auto alice = storage->Users().FindByName("alice");
        const auto privateDb = storage->FileObjects().FindByID(alice->PrivateDB());
        ASSERT_NE(privateDb, nullptr);
        EXPECT_TRUE(fs::exists(env.StorageDir() / "Private_DB_alice.dbp" / "_database.crvf"));
        ASSERT_EQ(privateDb->AccessUsers().Count(), 1u);
        EXPECT_EQ(privateDb->AccessUsers()[0].UserID, alice->ID());
        data->Databases().DeletePrivateDB(*alice);
        data->SetModified();
    }
    restart();
    EXPECT_EQ(data->Storage()->FileObjects().FindByName("Private_DB_alice.crvx"), nullptr);
    EXPECT_FALSE(fs::exists(env.StorageDir() / "Private_DB_alice.dbp"));
    EXPECT_NE(env.AuditText().find("Deleting Database"), std::string::npos);
}

TEST(ServerData, FirstStartLeavesEmptyObjectsAndWritesTheSharedLinks) {
    test::StoreEnv env;
    TServerData& data = env.Start();
    EXPECT_NE(data.Storage()->Users().FindByName("admin"), nullptr);
    EXPECT_TRUE(data.CertStore()->CACerts.empty());
    EXPECT_FALSE(data.PolicyContainer()->Active);
    EXPECT_EQ(ServerSettings(), data.Storage());
    EXPECT_FALSE(env.Logged("Load server configuration:"));
    env.Stop();
    // The shared links are marked changed at every load.
    EXPECT_TRUE(fs::exists(env.Base() / "Data" / "shared_links.cfg"));
    EXPECT_TRUE(fs::exists(env.Base() / "Data" / "sync_srv.cfg"));
}

// The password the first start names opens the administrator after a start
// that ended unsaved, and the next start names no other.
TEST(ServerData, TheMadeAdminPasswordOutlivesAStartThatEndedUnsaved) {
    const test::ScopedEnv noPassword("CV_INITIAL_ADMIN_PASSWORD", nullptr);
    test::StoreEnv env;
    env.Settings().InitialAdminPassword.clear();
    const fs::path named = env.Base() / "Data" / "initial-admin-password";
    env.Start();
    const std::string text = test::ReadTextFile(named);
    ASSERT_EQ(text.size(), 21u);
    const std::string password = text.substr(0, 20);
    env.Kill();
    TServerData& data = env.Start();
    EXPECT_EQ(test::ReadTextFile(named), text);
    const auto admin = data.Storage()->Users().FindByName("admin");
    ASSERT_NE(admin, nullptr);
    EXPECT_TRUE(admin->CheckPassHash(PassHashOf(password)));
}

TEST(ServerData, OlderKeyFilePasswordsMoveIntoTheCertificateStore) {
    test::StoreEnv env;
    {
        TServerData& data = env.Start();
        data.Storage()->SSLKeyFilePassword = "from-settings";
        data.SetModified();
        env.Stop();
    }
    TServerData& data = env.Start();
    EXPECT_EQ(data.CertStore()->SSLKeyFilePassword, "from-settings");
    EXPECT_TRUE(data.CertStore()->SSLKeyFilePasswordREST.empty());
}

TEST(ServerData, AMirrorNeverWritesTheSettingsFile) {
    test::StoreEnv env;
    env.Settings().MirrorRole = 2;
    TServerData& data = env.Start();
    data.SetModified();
    data.SaveInfo();
    EXPECT_FALSE(fs::exists(env.Base() / "Data" / "crv_srv.cfg"));
}

// A full disk or a read-only folder: the service serves on, says so once,
// refuses changes with the cause (no path in it), keeps the change in memory
// and takes changes again once a save succeeds.
TEST(ServerData, AFailedSettingsSaveKeepsServingAndRefusesChangesUntilASaveSucceeds) {
    test::RecordingDataEvents events;  // outlives the data layer
    test::StoreEnv env;
    const std::vector<int>& stops = events.stops;
    TServerData& data = env.Start(events);
    const fs::path file = env.Base() / "Data" / "crv_srv.cfg";
    const std::string_view report = "The server cannot save its data:";

    fs::remove(file);
    fs::create_directory(file);  // nothing can be renamed over it
    data.SetModified();
    data.SaveInfo();
    data.AutoSave();
    EXPECT_EQ(env.CountLogged(report), 1u);
    EXPECT_TRUE(stops.empty());
    EXPECT_TRUE(data.RefusesChanges());
    EXPECT_TRUE(data.Modified());
    EXPECT_EQ(data.RefusalCause().find(env.Base().string()), std::string::npos);

    // A change that must be durable before its answer is refused with the cause.
    {
        const std::unique_lock lock(*data.Storage());
        try {
            data.SaveSettingsLocked();
            ADD_FAILURE() << "a failed save did not raise";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), data.RefusalCause());
        }
    }
    EXPECT_EQ(env.CountLogged(report), 1u);

    fs::remove(file);
    data.AutoSave();
    EXPECT_FALSE(data.RefusesChanges());
    EXPECT_FALSE(data.Modified());
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(env.Logged("changes are accepted"));

    // A new run of failures is reported again.
    fs::remove(file);
    fs::create_directory(file);
    data.SetModified();
    data.SaveInfo();
    EXPECT_EQ(env.CountLogged(report), 2u);
    EXPECT_TRUE(data.RefusesChanges());
}

// A long key change holds the settings storage: the periodic save that cannot
// get in meanwhile has written nothing wrong, and tries again next time
// instead of stopping the server.
TEST(ServerData, ASettingsStorageBusyBeyondTheWaitDoesNotStopTheServer) {
    test::RecordingDataEvents events;  // outlives the data layer
    test::StoreEnv env;
    const std::vector<int>& stops = events.stops;
    TServerData& data = env.Start(events);
    data.SetModified();
    std::atomic<bool> held{false};
    std::atomic<bool> saved{false};
    std::thread holder([&] {
        const std::unique_lock lock(*data.Storage());
        held = true;
        while (!saved) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    while (!held) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    data.SaveInfo();
    saved = true;
    holder.join();

    EXPECT_TRUE(stops.empty());
    EXPECT_FALSE(data.RefusesChanges());
    EXPECT_TRUE(data.Modified());
    data.SaveInfo();
    EXPECT_FALSE(data.Modified());
    EXPECT_TRUE(fs::exists(env.Base() / "Data" / "crv_srv.cfg"));
}

TEST(ServerData, APolicyOfAnotherAdministratorIsReplacedByAnEmptyActiveOne) {
    test::StoreEnv env;
    // Written for another administrator: the token no longer matches.
    const fs::path file = env.Base() / "Data" / "default.localpolicy";
    {
        TPolicyContainer foreign;
        foreign.Token = std::string(64, 'A');
        foreign.MasterPassword.MinLength = 20;
        foreign.SaveToFile(file);
    }
    const std::string before = test::ReadTextFile(file);
    TServerData& data = env.Start();
    EXPECT_TRUE(env.Logged("Loading default local policy: Invalid local policy file."));
    EXPECT_TRUE(data.PolicyContainer()->Active);
    EXPECT_EQ(data.PolicyContainer()->MasterPassword.MinLength, 8);
    EXPECT_EQ(test::ReadTextFile(file), before);
}

}  // namespace
}  // namespace cv::server_data_test
