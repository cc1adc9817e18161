// The settings changes made outside the wire handlers' kit: failed REST
// sign-ins, a REST sign-in's second factor, a directory round and a scan of
// the storage folder. Each is in
// the settings journal when it is answered or the round ends, and a start
// reads it from there; none costs a write of the whole settings file. On a
// full disk a second factor leaves nothing in memory but its used code step,
// while a lockout, a round and a scan stay in force there until a save
// writes them.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/directory/ads_utils.h"
#include "common/directory/fake_directory.h"
#include "common/model/groups.h"
#include "common/model/otpauth.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "platform/safe_write.h"
#include "server/core/dispatcher.h"
#include "server/handlers/entries.h"
#include "server/handlers/entry_tree.h"
#include "server/handlers/handler_kit.h"
#include "server/handlers/sign_in_factors.h"
#include "server/handlers/signin.h"
#include "server/rest/rest_api.h"
#include "server/rest/tdm_rest.h"
#include "server/store/ad_sync.h"
#include "server/store/storage_scan.h"
#include "server/store/store_paths.h"
#include "support/ad_world.h"
#include "support/handler_test_env.h"
#include "support/sign_in_stand_ins.h"

namespace cv::outside_changes_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kPassword = "Correct horse 7";

int DiskFull(const fs::path&) noexcept {
    return ENOSPC;
}

std::string Hex(unsigned n) {
    return OctetStringToHex(test::AdTestGuid(n));
}

// One server's data with the REST sign-in and a directory round over it.
class Stand {
  public:
    Stand() {
        env_.Storage().SupportWebClient = true;
        env_.settings.UserFailedLogins = 3;
        factors_.RegisterHandlers(signIn_, dispatcher_);
        rest_.emplace(env_.env, folders_, RestOptions{});
        api_.emplace(env_.env, signIn_, factors_, entries_, tree_, *rest_);
        rest_->SetApiRoutes(*api_);
    }

    test::HandlerTestEnv& Env() { return env_; }
    std::shared_ptr<TCRVUserObject> AddUser(const std::string& name) {
        TCRVUserObject& user = env_.Storage().Users().Add();
        user.SetName(name);
        user.SetAuthMode(amPassword);
        user.SetPassHash(PassHashOf(kPassword));
        return User(name);
    }
    std::shared_ptr<TCRVUserObject> User(const std::string& name) {
        return env_.Storage().Users().FindByName(name);
    }
    // The whole file written, so that the journal takes what follows.
    void Save() {
        env_.data.SetModified();
        ASSERT_TRUE(env_.data.MakeSettingsDurable());
    }
    fs::path SettingsFile() const { return env_.data.DataFolder() / "crv_srv.cfg"; }

    int SignIn(const std::string& name, std::string_view password, const std::string& code = {}) {
        Json body{{"user", name}, {"pass", password}};
        if (!code.empty()) {
            body["tfacode"] = code;
        }
        RestRequest request;
        request.method = "POST";
        request.target = "/v1.0/login";
        request.body = body.dump();
        request.remoteAddress = "10.1.2.3";
        RestConnection connection;
        RestResponse response;
        rest_->Handle(connection, request, response);
        return response.status;
    }

    void SyncDirectory(const test::AdWorld& world) {
        FakeDirectory directory;
        world.LoadInto(directory);
        ad_.SynchronizeAD(directory);
    }

    // The settings as a start after a kill reads them: the file and its
    // journal, by a data layer of its own.
    std::shared_ptr<TCRVServerSettingsStorage> Restarted() {
        TServerData restarted(env_.folder.Path() / "", env_.settings, env_.log, env_.texts,
                              env_.audit);
        restarted.LoadInfo();
        return restarted.Storage();
    }

  private:
    test::HandlerTestEnv env_;
    TlsFolders folders_{env_.folder / "Cert", env_.folder / "CA"};
    std::optional<TdmREST> rest_;
    TRequestDispatcher dispatcher_{env_.state, env_.texts, &env_.log};
    HandlerKit kit_{env_.env};
    EntryHandlers entries_{env_.env, kit_};
    EntryTreeHandlers tree_{env_.env, kit_};
    test::RefusingIdentityConnectors connectors_;
    TSignInFactors factors_{env_.env, connectors_};
    TSignIn signIn_{env_.env, factors_, entries_};
    std::optional<RestApi> api_;
    TADSynchronizer ad_{env_.env.data};
};

std::string CodeOf(const TCRVUserObject& user) {
    return TcvOTPAuthenticator().GetOTP(std::string(user.TwoFactorSecret()));
}

// carol, linked to the directory, is disabled there; the linked group Sales
// gains alice, whom the server does not know yet.
test::AdWorld Directory() {
    test::AdWorld world;
    world.AddUser("alice", 1);
    world.AddUser("carol", 3, 514);
    world.AddGroup("Sales", 10);
    world.AddMember("Sales", "alice");
    return world;
}

struct Case {
    const char* what;
    std::function<void(Stand&)> prepare;
    // The change; false when it was not answered as asked.
    std::function<bool(Stand&)> change;
    // What a start reads after the change was answered.
    std::function<void(Stand&, TCRVServerSettingsStorage&)> kept;
    // What memory holds after the disk refused it.
    std::function<void(Stand&)> refused;
};

std::vector<Case> Cases() {
    return {
        {"failed sign-ins lock an account out", [](Stand& s) { s.AddUser("lou"); },
         [](Stand& s) {
             for (int attempt = 0; attempt < 3; ++attempt) {
                 if (s.SignIn("lou", "wrong password") != 401) {
                     return false;
                 }
             }
             return true;
         },
         [](Stand& s, TCRVServerSettingsStorage& onDisk) {
             const auto lou = onDisk.Users().FindByID(s.User("lou")->ID());
             ASSERT_NE(lou, nullptr);
             EXPECT_TRUE(lou->Disabled());
             EXPECT_EQ(lou->FailedAttempts(), 3);
         },
         // Taken back, the lockout would give tries back: it holds in memory.
         [](Stand& s) {
             EXPECT_TRUE(s.User("lou")->Disabled());
             EXPECT_EQ(s.SignIn("lou", kPassword), 401);
         }},
        {"a first code activates the authenticator and is used up",
         [](Stand& s) {
             const auto ann = s.AddUser("ann");
             ann->SetTwoFactorMode(tfmTotp);
             ann->GenerateSecret();
         },
         [](Stand& s) { return s.SignIn("ann", kPassword, CodeOf(*s.User("ann"))) == 200; },
         [](Stand& s, TCRVServerSettingsStorage& onDisk) {
             const auto ann = onDisk.Users().FindByID(s.User("ann")->ID());
             ASSERT_NE(ann, nullptr);
             EXPECT_TRUE(ann->TwoFactorSecretActivated());
             EXPECT_EQ(ann->LastOtpStep(), s.User("ann")->LastOtpStep());
             EXPECT_GE(ann->LastOtpStep(), 0);
         },
         // Refused with the cause; the code it used lets no one in again.
         [](Stand& s) {
             const auto ann = s.User("ann");
             EXPECT_FALSE(ann->TwoFactorSecretActivated());
             EXPECT_GE(ann->LastOtpStep(), 0);
             EXPECT_NE(s.SignIn("ann", kPassword, CodeOf(*ann)), 200);
         }},
        {"a directory round disables one account and adds another",
         [](Stand& s) {
             auto carol = s.AddUser("carol");
             carol->SetGUID(Hex(3));
             carol->SetAuthMode(amWindows);
             auto sales = std::make_shared<TCRVGroupObject>();
             sales->SetName("Sales");
             sales->SetGUID(Hex(10));
             sales->SetAdsSync(true);
             sales->SetAuthMode(amWindows);
             s.Env().Storage().Groups().Append(sales);
         },
         [](Stand& s) {
             s.SyncDirectory(Directory());
             return s.User("carol")->Disabled() && s.User("alice") != nullptr;
         },
         [](Stand& s, TCRVServerSettingsStorage& onDisk) {
             const auto carol = onDisk.Users().FindByID(s.User("carol")->ID());
             ASSERT_NE(carol, nullptr);
             EXPECT_TRUE(carol->Disabled());
             const auto alice = onDisk.Users().FindByID(s.User("alice")->ID());
             ASSERT_NE(alice, nullptr);
             EXPECT_EQ(
                 alice->MemberOfGroups(),
                 std::vector<std::string>{s.Env().Storage().Groups().FindByName("Sales")->ID()});
         },
         // The directory tells it again; a save writes it once the disk
         // takes writes.
         [](Stand& s) {
             EXPECT_TRUE(s.User("carol")->Disabled());
             EXPECT_NE(s.User("alice"), nullptr);
             EXPECT_TRUE(s.Env().data.Modified());
         }},
        {"a storage scan adds a database it finds on the disk",
         [](Stand& s) {
             const fs::path folder = DatabaseFolder(s.Env().data.StorageDir(), "Found.crvx");
             fs::create_directories(folder);
             TPassFile found;
             found.Passwords().Add().ID = "found";
             SavePassFileToFile(folder / kDatabaseFileName, s.Env().Storage().AdminKey(), found);
         },
         [](Stand& s) {
             SynchronizeOnDisk(s.Env().data, s.Env().data.StorageDir());
             return s.Env().Storage().FileObjects().FindByName("Found.crvx") != nullptr;
         },
         [](Stand& s, TCRVServerSettingsStorage& onDisk) {
             const auto found = onDisk.FileObjects().FindByName("Found.crvx");
             ASSERT_NE(found, nullptr);
             EXPECT_EQ(found->ID(), s.Env().Storage().FileObjects().FindByName("Found.crvx")->ID());
         },
         // A scan finds it again; a save writes it once the disk takes writes.
         [](Stand& s) {
             EXPECT_NE(s.Env().Storage().FileObjects().FindByName("Found.crvx"), nullptr);
             EXPECT_TRUE(s.Env().data.Modified());
         }},
    };
}

TEST(OutsideChanges, AnAnsweredChangeIsInTheJournalAndNotInAWriteOfTheWholeFile) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        Stand stand;
        c.prepare(stand);
        ASSERT_NO_FATAL_FAILURE(stand.Save());
        const std::string fileBefore = test::ReadTextFile(stand.SettingsFile());
        ASSERT_TRUE(c.change(stand));
        EXPECT_EQ(test::ReadTextFile(stand.SettingsFile()), fileBefore);
        const auto onDisk = stand.Restarted();
        c.kept(stand, *onDisk);
    }
}

TEST(OutsideChanges, AChangeTheDiskRefusesLeavesOnlyWhatMustHold) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        Stand stand;
        c.prepare(stand);
        ASSERT_NO_FATAL_FAILURE(stand.Save());
        SetSafeWriteFault(DiskFull);
        c.change(stand);
        SetSafeWriteFault(nullptr);
        EXPECT_TRUE(stand.Env().data.RefusesChanges());
        c.refused(stand);
    }
}

}  // namespace
}  // namespace cv::outside_changes_test
