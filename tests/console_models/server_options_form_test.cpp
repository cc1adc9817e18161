/*
 * Follows server options through the dialog's model: stored values are loaded into plain control
 * values, edited, and written back over a copy of what was stored. Many tests look at what a save
 * must leave alone, because a switched-off group keeps its old numbers while an unchecked box
 * paired with a number stores 0. Others check the restart flag, which controls are enabled, the
 * list of mail recipients, the lock-out warning, the caption and the JSON for mirroring. No window
 * or server connection is involved.
 */
#include "console/models/options/server_options_form.h"

#include "console/client/server_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace cv::server_options_form_test {
namespace {

// Server values with every optional pair switched on and some odd values,
// as a server might report them.
ServerOptionValues Reported() {
    // Fields not set here keep their defaults, and later tests count on them: trust period 480,
    // code expiry 10, login window 5, release 30, keep-alive 1800 seconds, backup hours 4 and
    // disconnect interval 60.
    ServerOptionValues v;
    v.SMTPPassword = SecureString("********");
    v.SSLKeyFilePassword = SecureString("********");
    v.TwoFactorEnabled = true;
    v.TwoFactorMode = 1;
    v.LogKeepLast = 12;
    v.DeleteOldBackups = 6;
    v.LimitNumberBackups = 40;
    v.SysLog = true;
    v.SysLogPort = 1514;
    v.AutoDisconnectClients = true;
    return v;
}

// What one pass through the dialog leaves behind: the values and recipients after saving, and
// whether the save asked for a restart.
struct Saved {
    ServerOptionValues values;
    TestMailRecipients recipients;
    bool restart = false;
};

// Runs load, edit and save in that order. The output begins as a copy of the start values because
// saving skips fields whose group is off; with an empty output those fields would show defaults
// instead of the stored values.
Saved LoadEditSave(const ServerOptionValues& start,
                   const std::function<void(ServerOptionsControls&)>& edit) {
    Saved out{start, {{"a@example.com"}, "a@example.com"}, false};
    ServerOptionsControls c = LoadOptionsControls(start, {"HTTP/host"}, out.recipients);
    edit(c);
    out.restart = SaveOptionsControls(c, out.values, out.recipients).restartRequired;
    return out;
}

TEST(ServerOptionsForm, UnchangedDialogKeepsEveryValueAndAsksNoRestart) {
    // The defaults and the reported set take different branches, since optional pairs and the
    // two-factor group are off in one and on in the other.
    for (const ServerOptionValues& start : {ServerOptionValues{}, Reported()}) {
        const Saved saved = LoadEditSave(start, [](ServerOptionsControls&) {});
        EXPECT_EQ(saved.values, start);
        EXPECT_FALSE(saved.restart);
        // The untouched password goes back as the server's placeholder,
        // which the server reads as "keep the stored one".
        EXPECT_EQ(GenerateServerOptions(saved.values), GenerateServerOptions(start));
    }
}

TEST(ServerOptionsForm, RestartFollowsTheSettingsReadAtStart) {
    struct Case {
        const char* name;
        std::function<void(ServerOptionsControls&)> edit;
        bool restart;
    };
    // A row expecting a restart must enter a value different from the reported one, as an
    // unchanged setting asks for none. Selection -1 means no package is chosen and does not count
    // as a change.
    const std::vector<Case> cases = {
        {"client port", [](auto& c) { c.portNumber = 25100; }, true},
        {"console port", [](auto& c) { c.portSrvMan = 25101; }, true},
        {"REST port", [](auto& c) { c.portREST = 8800; }, true},
        {"IP version", [](auto& c) { c.ipv = 1; }, true},
        {"SSPI package", [](auto& c) { c.sspiPackage = 2; }, true},
        {"SPN", [](auto& c) { c.sspiTarget = "HTTP/other"; }, true},
        {"SSPI none selected", [](auto& c) { c.sspiPackage = -1; }, false},
        {"keep-alive time", [](auto& c) { c.keepAliveMinutes = 12; }, false},
        {"lock timeout", [](auto& c) { c.lockEntryTimeout = 9; }, false},
        {"SMTP password", [](auto& c) { c.smtpPassword = SecureString("new"); }, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(LoadEditSave(Reported(), k.edit).restart, k.restart) << k.name;
    }
}

TEST(ServerOptionsForm, SaveRulesOfPairsAndConditionalValues) {
    // Every block below starts again from these values, so edits do not add up from one block to
    // the next.
    const ServerOptionValues start = Reported();
    // Two-factor off keeps mode, trust period and code expiry.
    Saved s = LoadEditSave(start, [](auto& c) {
        // All three edits are dropped: mode stays 1 and not 2, the trust period stays 480 and not
        // 0, and the code expiry stays 10 and not 55.
        c.twoFactorEnabled = false;
        c.twoFactorMode = 2;
        c.tokenExpiryOn = false;
        c.codeExpiry = 55;
    });
    EXPECT_FALSE(s.values.TwoFactorEnabled);
    EXPECT_EQ(s.values.TwoFactorMode, 1);
    EXPECT_EQ(s.values.TwoFactorTokenExpiry, 480);
    EXPECT_EQ(s.values.TwoFactorCodeExpiry, 10);
    // With it on, an unchecked trust period stores 0.
    s = LoadEditSave(start, [](auto& c) { c.tokenExpiryOn = false; });
    EXPECT_EQ(s.values.TwoFactorTokenExpiry, 0);

    // No way to sign in with an account left: credentials come back on.
    s = LoadEditSave(start, [](auto& c) {
        c.useCredentials = false;
        c.useSingleSignOn = false;
    });
    EXPECT_TRUE(s.values.UseCredentials);
    s = LoadEditSave(start, [](auto& c) {
        // Credentials may be switched off as long as single sign-on remains as a way in.
        c.useCredentials = false;
        c.useSingleSignOn = true;
    });
    EXPECT_FALSE(s.values.UseCredentials);

    // The address blocker off stores 0 attempts and keeps window and release.
    s = LoadEditSave(start, [](auto& c) {
        c.ipCheckerOn = false;
        c.ipLoginInterval = 99;
    });
    // Zero attempts is itself the "off" mark: loading it again shows the blocker unchecked, so no
    // separate flag is stored.
    EXPECT_EQ(s.values.IpLoginAttempts, 0);
    EXPECT_EQ(s.values.IpLoginInterval, 5);
    EXPECT_EQ(s.values.IpUnblockAfter, 30);

    // Port texts that are not numbers store the usual ports.
    s = LoadEditSave(start, [](auto& c) {
        // The whole text must be a number. Reading only the leading digits of "51x" would give 51,
        // and falling back to the stored port would give 1514; neither is wanted.
        c.sysLogPort = "51x";
        c.smtpPort = "";
    });
    EXPECT_EQ(s.values.SysLogPort, 514);
    EXPECT_EQ(s.values.SMTPPort, 25);
    // Syslog off keeps the receiver's address and port.
    s = LoadEditSave(start, [](auto& c) {
        c.sysLog = false;
        // This is a valid port, so 1514 surviving shows that the syslog switch decides and not the
        // text.
        c.sysLogPort = "99";
    });
    EXPECT_EQ(s.values.SysLogPort, 1514);

    // Keep-alive shows minutes and stores seconds; off keeps both.
    s = LoadEditSave(start, [](auto& c) { c.keepAliveMinutes = 2; });
    // 2 minutes times 60 gives 120 seconds.
    EXPECT_EQ(s.values.KeepAliveTime, 120);
    s = LoadEditSave(start, [](auto& c) {
        c.keepAlive = false;
        c.keepAliveMinutes = 2;
    });
    EXPECT_EQ(s.values.KeepAliveTime, 1800);

    // Checkbox-and-number pairs store 0 when unchecked.
    s = LoadEditSave(start, [](auto& c) {
        // The number boxes still hold 12, 6 and 40 from the load; the unchecked boxes take
        // precedence over them.
        c.logKeepLastOn = false;
        c.deleteOldBackupsOn = false;
        c.limitBackupsOn = false;
        c.failedLoginsOn = false;
    });
    EXPECT_EQ(s.values.LogKeepLast, 0);
    EXPECT_EQ(s.values.DeleteOldBackups, 0);
    EXPECT_EQ(s.values.LimitNumberBackups, 0);
    EXPECT_EQ(s.values.FailedLogins, 0);

    // Backup hours and window are stored only for "hourly".
    s = LoadEditSave(start, [](auto& c) {
        // Choice 2 is stored itself, but the 9 hours entered with it are ignored and the stored 4
        // remains.
        c.backupRegular = 2;
        c.backupHours = 9;
    });
    EXPECT_EQ(s.values.BackupRegular, 2);
    EXPECT_EQ(s.values.BackupHours, 4);

    // Auto-disconnect off keeps interval and the close-database switch.
    s = LoadEditSave(start, [](auto& c) {
        c.autoDisconnect = false;
        c.autoDisconnectInterval = 500;
        c.closeDBbyDisconnect = true;
    });
    EXPECT_EQ(s.values.AutoDisconnectClientsInterval, 60);
    EXPECT_FALSE(s.values.CloseDBbyDisconnect);
}

TEST(ServerOptionsForm, LoadShowsPairsAndUnitsAsTheControlsDo) {
    ServerOptionValues v;
    // A stored 0 unchecks the box, while the number box beside it shows 1, so that checking it
    // again starts from a usable number.
    v.LogKeepLast = 0;
    v.FailedLogins = 0;
    v.IpLoginAttempts = 0;
    // Whole minutes are shown: 1830 / 60 gives 30 and drops the remaining 30 seconds. Saving
    // writes 30 * 60 = 1800, so only multiples of 60 come back unchanged.
    v.KeepAliveTime = 1830;
    v.Language = 9;  // unknown: nothing selected, stored value kept
    const ServerOptionsControls c = LoadOptionsControls(v, {}, {});
    EXPECT_FALSE(c.logKeepLastOn);
    EXPECT_EQ(c.logKeepLast, 1);
    EXPECT_FALSE(c.failedLoginsOn);
    EXPECT_FALSE(c.ipCheckerOn);
    EXPECT_EQ(c.keepAliveMinutes, 30);
    // A selection of -1 tells the save to leave the stored language alone, which is why 9 is still
    // there afterwards.
    EXPECT_EQ(c.language, -1);
    ServerOptionValues back = v;
    TestMailRecipients r;
    SaveOptionsControls(c, back, r);
    EXPECT_EQ(back.Language, 9);
    EXPECT_EQ(back.KeepAliveTime, 1800);
}

TEST(ServerOptionsForm, EnableRules) {
    ServerOptionsControls c = LoadOptionsControls(ServerOptionValues{}, {}, {});
    // The rules are worked out from the control values at the moment of the call. The result does
    // not follow later edits, so it has to be asked for again after each change.
    ServerOptionsEnables e = OptionsEnableRules(c);
    EXPECT_TRUE(e.keepAliveBoxes);
    EXPECT_FALSE(e.autoDisconnectBoxes);
    EXPECT_FALSE(e.smtpCredentials);
    EXPECT_FALSE(e.tlsCombos);
    EXPECT_TRUE(e.hourlyBoxes);
    EXPECT_FALSE(e.twoFactorModes);
    EXPECT_FALSE(e.tokenExpiry);  // checked, but two-factor is off
    EXPECT_TRUE(e.ipChecker);
    c.twoFactorEnabled = true;
    c.twoFactorMode = 1;
    c.useSSL = true;
    c.backupRegular = 3;
    e = OptionsEnableRules(c);
    EXPECT_TRUE(e.twoFactorModes);
    EXPECT_TRUE(e.tokenExpiry);
    EXPECT_TRUE(e.codeExpiry);
    EXPECT_TRUE(e.tlsCombos);
    EXPECT_FALSE(e.hourlyBoxes);
    // The code expiry depends on the mode as well as on the switch: it is enabled for mode 1 and
    // disabled for mode 0.
    c.twoFactorMode = 0;
    EXPECT_FALSE(OptionsEnableRules(c).codeExpiry);
}

TEST(ServerOptionsForm, RecipientsAreKeptOnlyByOk) {
    TestMailRecipients stored{{"a@example.com"}, "a@example.com"};
    ServerOptionsControls c = LoadOptionsControls(ServerOptionValues{}, {}, stored);
    // An address already in the list is not added twice.
    RememberRecipient(c.recentRecipients, "a@example.com");
    EXPECT_EQ(c.recentRecipients, std::vector<std::string>{"a@example.com"});
    // New addresses go to the front, which gives b before a once saved.
    RememberRecipient(c.recentRecipients, "b@example.com");
    c.recipient = "b@example.com";
    // Cancel: nothing stored; the caller drops the controls.
    EXPECT_EQ(stored.recent.size(), 1U);
    ServerOptionValues v;
    SaveOptionsControls(c, v, stored);
    EXPECT_EQ(stored.recent, (std::vector<std::string>{"b@example.com", "a@example.com"}));
    EXPECT_EQ(stored.last, "b@example.com");
    // Twenty more addresses on top of the two stored would make 22; the list is cut to its limit
    // by dropping the oldest at the end.
    for (int i = 0; i < 20; ++i) {
        RememberRecipient(stored.recent, "r" + std::to_string(i) + "@example.com");
    }
    EXPECT_EQ(stored.recent.size(), TestMailRecipients::kMaxRecent);
    EXPECT_EQ(stored.recent.front(), "r19@example.com");
}

TEST(ServerOptionsForm, SecondFactorLockOutIsWarnedOnlyWhereItCanLockOut) {
    ServerOptionValues saved;
    saved.TwoFactorEnabled = false;
    // Builds controls with just the two-factor switch and mode set, the parts that these cases
    // vary.
    const auto edited = [](bool enabled, int mode) {
        ServerOptionsControls c;
        c.twoFactorEnabled = enabled;
        c.twoFactorMode = mode;
        return c;
    };
    // A fresh account has no second factor set up and no mode of its own, so it follows the
    // server's setting.
    TCRVUserObject me;
    // Security keys (mode 2) switched on for an account without one.
    const std::string warning = SecondFactorLockOutWarning(saved, edited(true, 2), &me);
    EXPECT_NE(warning.find("security key"), std::string::npos);
    EXPECT_NE(warning.find("locked out"), std::string::npos);
    // With no account object given, nothing shows that a second factor is set up, so the warning
    // appears.
    EXPECT_FALSE(SecondFactorLockOutWarning(saved, edited(true, 1), nullptr).empty());
    // Nothing to warn about: off, unchanged, set up, or an account of its own mode.
    EXPECT_TRUE(SecondFactorLockOutWarning(saved, edited(false, 2), &me).empty());
    ServerOptionValues keys = saved;
    keys.TwoFactorEnabled = true;
    keys.TwoFactorMode = 2;
    EXPECT_TRUE(SecondFactorLockOutWarning(keys, edited(true, 2), &me).empty());
    // Changing the mode while two-factor is already on warns too, because the account may lack
    // what the new mode needs.
    EXPECT_FALSE(SecondFactorLockOutWarning(keys, edited(true, 0), &me).empty());
    me.SetTwoFactorFido2Activated(true);
    EXPECT_TRUE(SecondFactorLockOutWarning(saved, edited(true, 2), &me).empty());
    TCRVUserObject own;
    // An account's own mode overrides the server-wide one, so this change cannot lock it out.
    own.SetTwoFactorMode(tfmNone);
    EXPECT_TRUE(SecondFactorLockOutWarning(saved, edited(true, 2), &own).empty());
}

TEST(ServerOptionsForm, CaptionNamesTheServer) {
    EXPECT_EQ(ServerOptionsCaption("vault.example.com", false),
              "Server options (vault.example.com)");
    // An empty host name is shown as localhost.
    EXPECT_EQ(ServerOptionsCaption("", true), "Server options (localhost) - [Read-Only]");
}

}  // namespace
}  // namespace cv::server_options_form_test

namespace cv::server_options_form_test {
namespace {

// The role is left at its default and sent as "0", and the addresses and ports are still included.
// Ports go out as quoted strings, and comparing the whole text also fixes the order of the keys.
TEST(ServerOptionsForm, MirrorJsonSendsStringsInOrderEvenWithoutMirroring) {
    MirrorSettingsValues m;
    m.principalAddress = "10.0.0.1";
    m.principalPort = 25016;
    m.mirrorAddress = "10.0.0.2";
    m.mirrorPort = 25018;
    EXPECT_EQ(MirrorSettingsJson(m),
              R"({"mirror_role":"0","principal_address":"10.0.0.1","principal_port":"25016",)"
              R"("mirror_address":"10.0.0.2","mirror_port":"25018"})");
}

}  // namespace
}  // namespace cv::server_options_form_test
