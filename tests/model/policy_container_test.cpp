/*
 * Tests the password rules and their messages, the token, the enciphered settings file, Assign and
 * the feature checks. CheckPassword reports the broken rules in one exception message, which
 * Reasons splits into lines for comparison. Document saves a policy and deciphers the result, so
 * that the stored XML can be compared as text. CheckFeature hands its message to the installed
 * warning procedure and aborts; the PolicyFeatures fixture records that message. The texts and the
 * warning procedure are process-wide, so a test that installs its own has to put the defaults
 * back.
 */
#include "common/model/policy_container.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/passfile/mphistory.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace cv::policy_container_test {
namespace {

// The expected texts are spelled out here, so a change to a default message fails the tests below.
const std::string kNotMeet1 =
    "The password you entered does not comply with the Master Password Policy.";
const std::string kNotMeet2 = "Please choose another password that meets the following criteria:";
const std::string kCaps = " - UPPERCASE letters (A-Z)";
const std::string kLows = " - Lowercase letters (a-z)";
const std::string kNumerals = " - Numerals (0-9)";
const std::string kSpecials = " - Special symbols (&, !, #, ...)";

// The message's lines; a line break other than CR LF stays inside a line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos;
         end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        // Skips both characters of the CR LF, so that the next search starts on the following
        // line.
        start = end + 2;
    }
    // The rest is added even when empty. A message that ends in CR LF would yield an extra empty
    // line and fail the comparison, and empty text gives one empty line, not none.
    lines.push_back(text.substr(start));
    return lines;
}

// The message lines of CheckPassword; empty when the password passes.
std::vector<std::string> Reasons(const TPolicyContainer& policy, const std::string& password,
                                 const TMPHistoryItems* history = nullptr) {
    // An exception of another type is not caught and fails the test instead of passing for a
    // broken rule. An Exception with an empty message gives one empty line, which still differs
    // from the empty list of a password that passes.
    try {
        policy.CheckPassword(password, history);
    } catch (const Exception& e) {
        return Lines(e.what());
    }
    return {};
}

TEST(PolicyContainer, PasswordRules) {
    TMPHistoryItems history;
    history.AddNew("Used#Pass1", 12);
    // A null setup keeps the defaults: 8 characters and three of the four groups. The accented
    // password has eight two-byte letters, so it is long enough in characters and in bytes and
    // fails on the groups alone. When several rules are broken, the length comes before the
    // groups.
    const struct Case {
        const char* what;
        std::function<void(TMasterPasswordPolicy&)> setup;
        std::string password;
        bool withHistory;
        std::vector<std::string> expected;  // empty: the password passes
    } cases[] = {
        {"defaults, lower case only",
         nullptr,
         "abcdefgh",
         false,
         {kNotMeet1, kNotMeet2, "- it includes at least 3 of the following 4 groups of characters:",
          kCaps, kLows, kNumerals, kSpecials}},
        {"defaults, three groups", nullptr, "abcDEF12", false, {}},
        {"seven characters, all groups",
         nullptr,
         "aB3$xyz",
         false,
         {kNotMeet1, kNotMeet2, "- it contains at least 8 symbols;"}},
        {"non-ASCII letters count for no group",
         nullptr,
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         false,
         {kNotMeet1, kNotMeet2, "- it includes at least 3 of the following 4 groups of characters:",
          kCaps, kLows, kNumerals, kSpecials}},
        {"every rule broken",
         nullptr,
         "abc",
         false,
         {kNotMeet1, kNotMeet2, "- it contains at least 8 symbols;",
          "- it includes at least 3 of the following 4 groups of characters:", kCaps, kLows,
          kNumerals, kSpecials}},
        {"all selected groups: lower case and digits",
         [](auto& m) {
             // 5 is 1 + 4, the bits of lower case and digits. With IncludeAtLeast off, the
             // password needs as many groups as are selected, here two. The message names both,
             // even the one that the password has.
             m.IncludeAtLeast = false;
             m.SelectedGroups = 5;
         },
         "abcdefgh",
         false,
         {kNotMeet1, kNotMeet2, "- it includes the following groups of characters:", kLows,
          kNumerals}},
        // Unselected groups count as well: the clients apply the same rule.
        {"all selected groups, met by two others",
         [](auto& m) {
             // Two groups are selected and the password holds two, upper case and special symbols,
             // so the count is met.
             m.IncludeAtLeast = false;
             m.SelectedGroups = 5;
         },
         "ABC!!!DEF",
         false,
         {}},
        {"at least 2 of the 3 selected",
         [](auto& m) {
             // 14 is 2 + 4 + 8, the groups other than lower case. The password has one group where
             // two are needed, and the 3 in the message is the number of selected groups.
             m.MinGroups = 2;
             m.SelectedGroups = 14;
         },
         "abcdefgh",
         false,
         {kNotMeet1, kNotMeet2, "- it includes at least 2 of the following 3 groups of characters:",
          kCaps, kNumerals, kSpecials}},
        {"IncludeAll is not looked at",
         [](auto& m) { m.IncludeAll = true; },
         "abcDEF12",
         false,
         {}},
        {"complexity off", [](auto& m) { m.MeetCompexity = false; }, "abcdefgh", false, {}},
        {"no length rule", [](auto& m) { m.MinLength = 0; }, "aB3$", false, {}},
        {"reused password",
         nullptr,
         "Used#Pass1",
         true,
         {kNotMeet1, kNotMeet2,
          "- it must not be identical to 12 recently used master passwords;"}},
        {"history rule off", [](auto& m) { m.History = 0; }, "Used#Pass1", true, {}},
        {"history without a database", nullptr, "Used#Pass1", false, {}},
        {"new password", nullptr, "Other#Pass1", true, {}},
    };
    for (const Case& c : cases) {
        TPolicyContainer policy;
        // Calling an empty std::function would throw, so rows without a setup skip the call.
        if (c.setup) {
            c.setup(policy.MasterPassword);
        }
        EXPECT_EQ(Reasons(policy, c.password, c.withHistory ? &history : nullptr), c.expected)
            << c.what;
    }
}

TEST(PolicyContainer, MessagesComeFromTheInstalledTexts) {
    TPolicyTexts texts;
    // This one text holds both opening lines of the default message, so replacing it leaves a
    // single line before the rule. The %d below takes the minimum length, here the default 8.
    texts.strsMasterPasswordNotMeet = "Nein.";
    texts.strsMasterPasswordMinLength = "- mindestens %d Zeichen;";
    SetPolicyTexts(texts);
    TPolicyContainer policy;
    policy.MasterPassword.MeetCompexity = false;
    EXPECT_EQ(Reasons(policy, "abc"),
              (std::vector<std::string>{"Nein.", "- mindestens 8 Zeichen;"}));
    // Puts the default texts back for later tests. The same policy object then reports in English
    // again, so it looks its texts up at the check and does not keep those from its construction.
    SetPolicyTexts({});
    EXPECT_EQ(
        Reasons(policy, "abc"),
        (std::vector<std::string>{kNotMeet1, kNotMeet2, "- it contains at least 8 symbols;"}));
}

TEST(PolicyContainer, CheckTokenIsExact) {
    TPolicyContainer policy;
    // A policy without a token accepts an empty one. Once a token is set, letter case and length
    // both count.
    EXPECT_TRUE(policy.CheckToken(""));
    policy.Token = "ab12CD";
    EXPECT_TRUE(policy.CheckToken("ab12CD"));
    EXPECT_FALSE(policy.CheckToken("AB12CD"));
    EXPECT_FALSE(policy.CheckToken("ab12C"));
    EXPECT_FALSE(policy.CheckToken(""));
}

// The file's document, deciphered by its own header.
std::string Document(TPolicyContainer& policy) {
    MemoryStream file;
    policy.SaveToStream(file);
    const auto bytes = file.Bytes();
    // The header stands unenciphered in front of the body, and the key is derived from it, so the
    // bytes of the file are enough to read the document.
    const auto header = TEncryptHeader::FromBytes(bytes.first<TEncryptHeader::kSize>());
    MemoryStream body(bytes.subspan(TEncryptHeader::kSize));
    MemoryStream plain;
    CryptByHeader(body, plain, header, EncryptHeaderKey(header), false);
    return std::string(plain.Text());
}

TEST(PolicyContainer, FileWritesWhatDiffersFromTheDefaults) {
    TPolicyContainer policy;
    // Active, MinAge and MinLength are written although nothing was changed. Other untouched
    // values are left out, but the groups that hold them keep an empty element.
    EXPECT_EQ(Document(policy),
              R"(<?xml version="1.0" encoding="utf-8"?><cvsettings>)"
              R"(<property name="Active" type="Boolean" kind="3">False</property>)"
              R"(<property name="MasterPassword" type="TMasterPasswordPolicy" kind="7">)"
              R"(<property name="MinAge" type="Integer" kind="1">1</property>)"
              R"(<property name="MinLength" type="Integer" kind="1">8</property></property>)"
              R"(<property name="AllowedLocations" type="TAllowedLocations" kind="7"></property>)"
              R"(<property name="ActionPolicy" type="TActionPolicy" kind="7"></property>)"
              R"(<property name="OptionsPolicy" type="TOptionsPolicy" kind="7"></property>)"
              R"(</cvsettings>)");

    policy.Active = true;
    policy.Token = "hash";
    // 45000.5 has an exact binary form, so the comparison after reading needs no tolerance. The
    // file writes it with a decimal comma, as "45000,5".
    policy.TimeStamp = 45000.5;
    policy.MasterPassword.MaxAge = 42;
    policy.MasterPassword.History = 24;
    policy.MasterPassword.MeetCompexity = false;
    policy.MasterPassword.SelectedGroups = 5;
    policy.AllowedLocations.Local = true;
    policy.AllowedLocations.ROZazava = false;
    policy.ActionPolicy.ReadTOTPSecrets = true;
    policy.OptionsPolicy.ShowPassword = opsEnabled;
    policy.OptionsPolicy.Expiration = 3;
    // This value is set but not written: the document has no UseAddOnPassword, and the policy read
    // back holds opsUndefined.
    policy.OptionsPolicy.UseAddOnPassword = opsEnabled;
    policy.OptionsPolicy.DefDomain = "CORP";
    const std::string document = Document(policy);
    for (const char* written : {
             R"(<property name="Active" type="Boolean" kind="3">True</property>)",
             R"(<property name="Token" type="string" kind="18">hash</property>)",
             R"(<property name="TimeStamp" type="TDateTime" kind="4">45000,5</property>)",
             R"(<property name="History" type="Integer" kind="1">24</property>)",
             R"(<property name="MaxAge" type="Integer" kind="1">42</property>)",
             R"(<property name="MeetCompexity" type="Boolean" kind="3">False</property>)",
             R"(<property name="SelectedGroups" type="Cardinal" kind="1">5</property>)",
             R"(<property name="local" type="Boolean" kind="3">True</property>)",
             R"(<property name="ROZazava" type="Boolean" kind="3">False</property>)",
             R"(<property name="ReadTOTPSecrets" type="Boolean" kind="3">True</property>)",
             R"(<property name="ShowPassword" type="Byte" kind="1">1</property>)",
             R"(<property name="Expiration" type="Integer" kind="1">3</property>)",
             R"(<property name="DefDomain" type="string" kind="18">CORP</property>)",
         }) {
        EXPECT_NE(document.find(written), std::string::npos) << written;
    }
    EXPECT_EQ(document.find("UseAddOnPassword"), std::string::npos);

    MemoryStream file;
    policy.SaveToStream(file);
    // Saving moved the position to the end, and loading has to start at the header.
    file.SetPosition(0);
    TPolicyContainer back;
    back.LoadFromStream(file);
    EXPECT_TRUE(back.Active);
    EXPECT_EQ(back.Token, "hash");
    EXPECT_EQ(back.TimeStamp, 45000.5);
    EXPECT_EQ(back.MasterPassword.MaxAge, 42);
    EXPECT_EQ(back.MasterPassword.History, 24);
    EXPECT_FALSE(back.MasterPassword.MeetCompexity);
    EXPECT_EQ(back.MasterPassword.SelectedGroups, 5u);
    EXPECT_TRUE(back.AllowedLocations.Local);
    EXPECT_FALSE(back.AllowedLocations.ROZazava);
    EXPECT_TRUE(back.ActionPolicy.ReadTOTPSecrets);
    EXPECT_EQ(back.OptionsPolicy.ShowPassword, opsEnabled);
    EXPECT_EQ(back.OptionsPolicy.Expiration, 3);
    EXPECT_EQ(back.OptionsPolicy.UseAddOnPassword, opsUndefined);
    EXPECT_EQ(back.OptionsPolicy.DefDomain, "CORP");
    // Defaults that were left out read back as the defaults.
    EXPECT_EQ(back.OptionsPolicy.ClipDel, 60);
    EXPECT_EQ(back.OptionsPolicy.UpdateMode, 2);
}

TEST(PolicyContainer, AssignKeepsTheDestinationsIncludeAll) {
    TPolicyContainer source;
    source.Active = true;
    source.Token = "t";
    source.TimeStamp = 2;
    // Among the values set here, IncludeAll is the one that Assign does not carry over. MinLength,
    // from the same group, shows that the group as a whole is not skipped.
    source.MasterPassword.IncludeAll = true;
    source.MasterPassword.MinLength = 12;
    source.AllowedLocations.USB = true;
    source.ActionPolicy.PrintEnabled = true;
    source.OptionsPolicy.LogonFormat = 2;
    TPolicyContainer copy;
    copy.Assign(source);
    EXPECT_TRUE(copy.Active);
    EXPECT_EQ(copy.Token, "t");
    EXPECT_EQ(copy.TimeStamp, 2);
    EXPECT_FALSE(copy.MasterPassword.IncludeAll);
    EXPECT_EQ(copy.MasterPassword.MinLength, 12);
    EXPECT_TRUE(copy.AllowedLocations.USB);
    EXPECT_TRUE(copy.ActionPolicy.PrintEnabled);
    EXPECT_EQ(copy.OptionsPolicy.LogonFormat, 2);
}

// The installed lambda points to this fixture, so TearDown has to remove it; otherwise a check in
// a later test would call into a destroyed object. policy_ lasts for a whole test, and its
// settings carry over from one Check to the next.
class PolicyFeatures : public testing::Test {
  protected:
    void SetUp() override {
        SetPolicyWarningProc([this](const std::string& message) { shown_.push_back(message); });
    }
    void TearDown() override { SetPolicyWarningProc({}); }

    // The message shown, or "" when the check passed without one.
    std::string Check(std::uint32_t spid, std::vector<TPolicyFeatureArg> args, TDateTime now) {
        // A message left from an earlier call would break the count of exactly one below.
        shown_.clear();
        try {
            // EAbort marks a broken rule. An exception such as std::invalid_argument passes
            // through to the test.
            policy_.CheckFeature(spid, args, now);
        } catch (const EAbort&) {
            EXPECT_EQ(shown_.size(), 1u);
            return shown_.empty() ? "(aborted silently)" : shown_.front();
        }
        EXPECT_TRUE(shown_.empty());
        return "";
    }

    TPolicyContainer policy_;
    std::vector<std::string> shown_;
};

TEST_F(PolicyFeatures, ShowTheBrokenRuleAndAbort) {
    const TDateTime now = 45000.0;
    TMPHistoryItems history;
    history.AddNew("Used#Pass1", 12);
    // The creation time is moved back by hand, so the password is 10.5 days old at now; the age
    // checks below count from there.
    history[0].Created = now - 10.5;
    const TMPHistoryItems* db = &history;
    using Args = std::vector<TPolicyFeatureArg>;

    const std::string weak = Check(lpfMasterPassword, Args{std::string_view("abc")}, now);
    // rfind with position 0 can match just at the start, which makes this a prefix test.
    EXPECT_EQ(weak.rfind(kNotMeet1 + "\r\n" + kNotMeet2 + "\r\n- it contains at least 8", 0), 0u)
        << weak;
    EXPECT_NE(Check(lpfMasterPassword, Args{std::string_view("Used#Pass1"), db}, now)
                  .find("recently used"),
              std::string::npos);
    // Without a history argument the reuse rule is not applied, and the password meets the other
    // rules.
    EXPECT_EQ(Check(lpfMasterPassword, Args{std::string_view("Used#Pass1")}, now), "");

    const std::string expired =
        "Your master password has expired. Please change the master password in the next "
        "dialog box.";
    // An age of 10.5 days is over 10 but not over 11. A MaxAge of 0 turns the rule off instead of
    // expiring every password.
    policy_.MasterPassword.MaxAge = 10;
    EXPECT_EQ(Check(lpfMaxPasswordAge, Args{db}, now), expired);
    policy_.MasterPassword.MaxAge = 11;
    EXPECT_EQ(Check(lpfMaxPasswordAge, Args{db}, now), "");
    policy_.MasterPassword.MaxAge = 0;
    EXPECT_EQ(Check(lpfMaxPasswordAge, Args{db}, now), "");

    // The days left are rounded half to even: 13 - 10.5 = 2.5 gives 2.
    policy_.MasterPassword.MinAge = 13;
    EXPECT_EQ(Check(lpfMinPasswordAge, Args{db}, now),
              "You will be able to change the authentication settings in 2 day(s).");
    policy_.MasterPassword.MinAge = 14;  // 3.5 gives 4
    EXPECT_EQ(Check(lpfMinPasswordAge, Args{db}, now),
              "You will be able to change the authentication settings in 4 day(s).");
    // The 10.5 days already exceed the minimum age, so there is nothing left to wait for.
    policy_.MasterPassword.MinAge = 10;
    EXPECT_EQ(Check(lpfMinPasswordAge, Args{db}, now), "");

    // A feature id without a rule passes with no message, even when the argument list is empty.
    EXPECT_EQ(Check(0x30004, Args{}, now), "");
    // MaxAge was 0, which turns the rule off, so it is switched on before the wrong argument is
    // tried. Text in place of the history and a missing password both give std::invalid_argument,
    // not EAbort.
    policy_.MasterPassword.MaxAge = 10;
    EXPECT_THROW(policy_.CheckFeature(lpfMaxPasswordAge, Args{std::string_view("x")}, now),
                 std::invalid_argument);
    EXPECT_THROW(policy_.CheckFeature(lpfMasterPassword, Args{}, now), std::invalid_argument);

    // Without a warning procedure (the server) the abort stays silent.
    SetPolicyWarningProc({});
    policy_.MasterPassword.MinAge = 13;
    EXPECT_THROW(policy_.CheckFeature(lpfMinPasswordAge, Args{db}, now), EAbort);
}

}  // namespace
}  // namespace cv::policy_container_test
