/*
 * Checks two parts of mirroring: which file names a mirror accepts from its principal, and what
 * happens when the mirror settings are changed. The name check is a plain function run over a
 * table of names and types. The settings tests call the handler directly, without a request
 * through the kit, and compare the status it returns, the settings in memory and the settings
 * file.
 */
#include "server/handlers/mirror_handlers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "common/model/sync_files.h"
#include "platform/exceptions.h"
#include "platform/safe_write.h"
#include "server/core/server_settings.h"
#include "server/handlers/handler_kit.h"
#include "server/store/backup.h"
#include "server/store/mirror_link.h"
#include "server/store/server_timers.h"
#include "server_handlers/sign_in_env.h"
#include "support/no_backups.h"

namespace cv::mirror_handlers_test {
namespace {

// A name is judged together with its type, so the same name can be accepted for one type and
// refused for another.
struct NameCase {
    std::string_view name;
    std::uint8_t type;
    bool accepted;
};

// "Data\\crv_srv.cfg" passes as a config file, in any mix of case, but not as a database file.
// Names with a parent step, a drive, a colon or a second level below the database folder are
// refused whatever they would resolve to.
TEST(MirrorNames, OnlyTheMirrorLayoutIsAccepted) {
    const NameCase cases[] = {
        // The layout mirroring produces.
        {"Data\\crv_srv.cfg", sftConfigFile, true},
        {"DATA\\CRV_SRV.CFG", sftConfigFile, true},
        {"Data\\default.localpolicy", sftConfigFile, true},
        {"Sales.dbp", sftDatabaseFolder, true},
        {"Sales.dbp\\_database.crvf", sftDatabaseFile, true},
        {"Sales.dbp\\0A1B2C3D-0000-4000-8000-000000000001", sftDatabaseFile, true},
        // Other server data files stay the mirror's own.
        {"Data\\certs.cfg", sftConfigFile, false},
        {"Data\\sync_srv.cfg", sftConfigFile, false},
        {"Data\\initial-admin-password", sftConfigFile, false},
        // Climbing out, absolute names, separators, drive prefixes.
        {"../x", sftConfigFile, false},
        {"..\\x", sftDatabaseFile, false},
        {"Data\\..\\..\\x", sftConfigFile, false},
        {"Data/../../x", sftConfigFile, false},
        {"/etc/x", sftConfigFile, false},
        {"/etc/x.dbp", sftDatabaseFolder, false},
        {"\\etc\\x.dbp", sftDatabaseFolder, false},
        {"..", sftDatabaseFolder, false},
        {"...dbp\\..", sftDatabaseFile, false},
        {"x.dbp\\..", sftDatabaseFile, false},
        {"x.dbp\\a\\b", sftDatabaseFile, false},
        {"x.dbp\\a/b", sftDatabaseFile, false},
        {"C:x.dbp", sftDatabaseFolder, false},
        {"C:\\x.dbp", sftDatabaseFolder, false},
        {"x.dbp\\file:stream", sftDatabaseFile, false},
        {"Data\\crv_srv.cfg:x", sftConfigFile, false},
        // Shapes that belong to another type, empty and control characters.
        {"Data\\crv_srv.cfg", sftDatabaseFile, false},
        {"x.dbp", sftDatabaseFile, false},
        {"x.txt", sftDatabaseFolder, false},
        {"x.txt\\_database.crvf", sftDatabaseFile, false},
        {"Sales.dbp", 3, false},
        {"", sftDatabaseFolder, false},
        {"x.dbp\\a\nb", sftDatabaseFile, false},
    };
    for (const NameCase& c : cases) {
        // The type is converted to int because a stream prints a std::uint8_t as a character.
        EXPECT_EQ(IsAcceptedMirrorName(c.name, c.type), c.accepted)
            << '"' << c.name << "\" type " << int(c.type);
    }
}

class MirrorSettingsTest : public ::testing::Test {
  protected:
    test::SignInEnv test_;
    HandlerKit kit_{test_.env};
    test::NoBackups noBackups_{test_.folder.Path()};
    TBackupService backups_{noBackups_, test_.log, test_.texts};
    ServerTimers timers_{test_.settings,  test_.data, test_.connections, backups_,
                         test_.ipChecker, test_.log,  test_.clock};
    TMirrorLink link_{test_.settings, test_.data, test_.texts, test_.log, test_.state};
    MirrorHandlers handlers_{test_.env, kit_, test_.SignIn(), link_, timers_};
    // Handed to the handler by the tests, since no kit run is there to supply one.
    RequestCommit commit_;
};

// Saving and restarting are separate decisions: the file is written even for equal values, while
// the link restarts only when something differs.
TEST_F(MirrorSettingsTest, UnchangedValuesRewriteTheFileButDoNotRestartMirroring) {
    test_.settings.MirrorRole = kMirroringMirror;
    test_.settings.MirrorAddress = "10.0.0.2";
    // A restart would write the role text over this status.
    test_.state.mirrorStatus.Set("status of the running link");
    const std::filesystem::path file = test_.settings.SettingsFile();
    // With the file gone, its existence after the call proves that this call wrote it.
    std::filesystem::remove(file);

    MirrorSettings same;
    // Equals kMirroringMirror as set above; together with the same address this makes the request
    // one without a difference.
    same.mirrorRole = 2;
    same.mirrorAddress = "10.0.0.2";
    EXPECT_EQ(handlers_.SetMirrorSettings(same, commit_), "status of the running link");
    EXPECT_TRUE(std::filesystem::exists(file));

    std::filesystem::remove(file);
    MirrorSettings off;
    // The role goes from 2 to 0, so this time mirroring does restart, and its role text replaces
    // the marker status.
    off.mirrorRole = 0;
    EXPECT_EQ(handlers_.SetMirrorSettings(off, commit_),
              "The server has not been configured for mirroring.");
    EXPECT_TRUE(std::filesystem::exists(file));
}

// Write hook that fails only for the server settings file, by its name in any folder. Returning 0
// lets other writes proceed, so the refusal can come from that file alone.
int SettingsFileRefused(const std::filesystem::path& target) noexcept {
    return target.filename() == kServerSettingsFileName ? EROFS : 0;
}

// Mirror settings the settings file refuses are not in force: the role and
// the addresses stay as they were.
TEST_F(MirrorSettingsTest, SettingsTheFileRefusesAreNotInForce) {
    test_.settings.MirrorAddress = "10.0.0.2";
    MirrorSettings mirror;
    mirror.mirrorRole = kMirroringMirror;
    mirror.mirrorAddress = "10.0.0.3";
    SetSafeWriteFault(SettingsFileRefused);
    EXPECT_THROW(handlers_.SetMirrorSettings(mirror, commit_), Exception);
    // Removed before the checks, so that the hook does not reach into later tests.
    SetSafeWriteFault(nullptr);
    EXPECT_EQ(test_.settings.MirrorRole, 0);
    EXPECT_EQ(test_.settings.MirrorAddress, "10.0.0.2");
}

}  // namespace
}  // namespace cv::mirror_handlers_test
