/*
 * Exercises the account object by itself: role bits, the XML forms, copying, SCIM, two-factor
 * codes, passkeys and the settings stream. The conversion tests fill an account, write it out, and
 * compare the text or read it into another account. The two-factor tests run on a settable clock,
 * shared by the account and by the helper that computes the expected codes. The passkey test
 * installs a fake authenticator through process-wide settings and clears them again at its end.
 */
#include "common/model/users.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/model/server_settings_storage.h"
#include "common/passfile/object_stream.h"
#include "common/passfile/textcipher.h"
#include "common/passfile/utils.h"
#include "common/wire/packet.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "support/model_test_util.h"

namespace cv::users_test {
namespace {

using testing_model::LoadXml;
using testing_model::SavedXml;

constexpr const char* kId = "0F8FAD5B-D9CB-469F-A165-70867728950E";

TEST(Users, RoleBits) {
    // Bit 0x1 makes RoleServerAdmin and IsAdmin true without 0x2 being set, but 0x2 does not make
    // a super administrator. Roles 0x20 and 0x44 open the server manager without counting as
    // administrator.
    const struct {
        std::uint32_t roles;
        bool serverAdmin, isAdmin, superAdmin, console, dbAdmin, logReader;
    } cases[] = {
        {0x0, false, false, false, false, false, false},
        {0x1, true, true, true, true, false, false},
        {0x2, true, true, false, true, false, false},
        {0x20, false, false, false, true, false, true},
        {0x44, false, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        TCRVUserObject user;
        user.SetServerRoles(c.roles);
        EXPECT_EQ(user.RoleServerAdmin(), c.serverAdmin) << c.roles;
        EXPECT_EQ(user.IsAdmin(), c.isAdmin) << c.roles;
        EXPECT_EQ(user.IsSuperAdmin(), c.superAdmin) << c.roles;
        EXPECT_EQ(user.CanAccessServerManager(), c.console) << c.roles;
        EXPECT_EQ(user.RoleDBAdmin(), c.dbAdmin) << c.roles;
        EXPECT_EQ(user.RoleLogReader(), c.logReader) << c.roles;
    }
    TCRVUserObject user;
    user.SetServerRoles(srSuperAdmin);
    // Taking this role from a super administrator has no effect on what the account may do: bit
    // 0x1 stays, and the table above shows RoleServerAdmin true for 0x1 alone.
    user.SetRoleServerAdmin(false);  // clears 0x2 only
    EXPECT_EQ(user.ServerRoles(), 0x1u);
    user.SetServerRoles(0x3);
    user.SetRoleServerAdmin(false);
    EXPECT_EQ(user.ServerRoles(), 0x1u);
    user.SetRoleGroupAdmin(true);
    user.SetRoleUserAdmin(true);
    // 0x1 is left from before; the group and user administrator roles add 0x8 and 0x40 between
    // them.
    EXPECT_EQ(user.ServerRoles(), 0x49u);
}

// Roles 0x6 include 0x2, which is why the XML forms expect IsAdmin to be 1. The two-factor secret
// is set so that ObjectXml can show it is not written out.
TCRVUserObject& Sample(TCRVUserObject& user) {
    user.SetID(kId);
    user.SetName("jdoe");
    user.SetFullName("John Doe");
    user.SetSam("CORP\\jdoe");
    user.SetUpn("jdoe@corp.example");
    user.SetPassword("pw");
    user.SetPassHash(PassHashOf("pw"));
    user.SetNeedVerifyIP(true);
    user.SetIP("10.0.0.1");
    user.SetMustChangePass(true);
    user.CurrentFiles() = {"A", "B"};
    user.SetServerRoles(0x6);
    user.SetTwoFactorMode(tfmEmail);
    user.SetFido2CredentialId("cid");
    user.SetConnected(true);
    user.SetCurrentIP("10.0.0.9");
    user.SetTwoFactorSecret("SECRET");
    return user;
}

TEST(Users, ObjectXml) {
    TCRVUserObject user;
    Sample(user);
    // The expected XML below repeats this stored text, so the test does not depend on what the
    // cipher writes, only on its differing from the password and decrypting to it.
    const std::string stored(user.StoredPassword());
    EXPECT_NE(stored, "pw");
    EXPECT_EQ(DecryptText(stored), "pw");
    const std::string hash = PassHashOf("pw");
    EXPECT_EQ(hash, "30c952fab122c3f9759f02a6d95c3758b246b4fee239957b2d4fee46e26170c4");

    // The attributes are kept in two parts because the full form puts PassHash and Password
    // between them, while the view joins the parts directly.
    const std::string tail =
        std::string(R"( FullName="John Doe" Sam="CORP\jdoe" Upn="jdoe@corp.example")");
    // Each file name is followed by a line break, the last one included, and the break is written
    // as character references.
    const std::string after = R"( NeedVerifyIP="1" IP="10.0.0.1" MustChangePass="1")"
                              " CurrentFiles=\"A&#13;&#10;B&#13;&#10;\""
                              R"( ServerRoles="6" TwoFactorMode="3" CredId="cid"/>)";
    // AuthMode 0 is left out by the base form.
    const std::string base = std::string(R"(<Item Name="jdoe" Id=")") + kId +
                             R"(" IsAdmin="1" Connected="true" CurrentIP="10.0.0.9")";
    EXPECT_EQ(SavedXml(user),
              base + tail + R"( PassHash=")" + hash + R"(" Password=")" + stored + "\"" + after);

    // The view leaves the secrets out; it is what the collection writes.
    TCRVUserObjects users;
    Sample(users.Add());
    pugi::xml_document doc;
    users.SaveToXML(doc.append_child("Root"));
    EXPECT_EQ(testing_model::XmlText(doc.child("Root").child("Users").child("User")),
              std::string(R"(<User Name="jdoe" Id=")") + kId +
                  R"(" IsAdmin="1" Connected="true" CurrentIP="10.0.0.9")" + tail + after);

    // Reading back: IsAdmin and Connected are not read; the secret does not travel.
    TCRVUserObject back;
    LoadXml(back, SavedXml(user));
    EXPECT_EQ(back.GetPassword(), "pw");
    EXPECT_TRUE(back.CheckPassHash(hash));
    EXPECT_FALSE(back.Connected());
    EXPECT_EQ(back.CurrentIP(), "10.0.0.9");
    EXPECT_EQ(back.CurrentFiles(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(back.ServerRoles(), 0x6u);
    EXPECT_EQ(back.TwoFactorMode(), tfmEmail);
    EXPECT_TRUE(back.TwoFactorSecret().empty());

    // A request without the secrets keeps the stored ones.
    LoadXml(back, R"(<User Name="jdoe" FullName="J" ServerRoles="-2147483648"/>)");
    // A missing PassHash or Password leaves the stored value alone, but a missing NeedVerifyIP is
    // read as false, as the last check of this group shows.
    EXPECT_TRUE(back.CheckPassHash(hash));
    EXPECT_TRUE(back.CheckPassHash(UpperCaseAscii(hash)));
    EXPECT_FALSE(back.CheckPassHash(PassHashOf("other")));
    EXPECT_EQ(back.GetPassword(), "pw");
    EXPECT_EQ(back.FullName(), "J");
    // The attribute is read as a signed number: -2147483648 has the same 32 bits as 0x80000000, so
    // the top bit survives.
    EXPECT_EQ(back.ServerRoles(), 0x80000000u);
    EXPECT_FALSE(back.NeedVerifyIP());

    // A value that cannot be read is refused, not replaced by a default.
    EXPECT_THROW(LoadXml(back, R"(<User WinAuth="maybe"/>)"), EConvertError);
    EXPECT_THROW(LoadXml(back, R"(<User TwoFactorMode="x"/>)"), EConvertError);
}

// The address restriction and the connection details travel with a copy,
// from an account that has them and from one that has none alike; the
// account's locks, activity and token stay its own.
TEST(Users, AssignCopiesTheConnectionAndTheAddressRestriction) {
    TCRVUserObject source;
    Sample(source);
    source.SetIPRangeLow("10.0.0.0");
    source.SetConnectedAt(5);
    source.AllowedFiles() = {"db1"};
    TCRVUserObject dest;
    // These are set before the copy, so the checks can tell a value left alone from one that was
    // overwritten.
    dest.LockedFiles() = {"locked"};
    dest.SetLastActivity(7);
    dest.SetAccessToken("token");
    dest.Assign(source);
    EXPECT_TRUE(dest.NeedVerifyIP());
    EXPECT_EQ(dest.IP(), "10.0.0.1");
    EXPECT_EQ(dest.IPRangeLow(), "10.0.0.0");
    EXPECT_TRUE(dest.Connected());
    EXPECT_EQ(dest.ConnectedAt(), 5);
    EXPECT_EQ(dest.CurrentIP(), "10.0.0.9");
    EXPECT_EQ(dest.CurrentFiles(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(dest.AllowedFiles(), (std::vector<std::string>{"db1"}));
    EXPECT_EQ(dest.LockedFiles(), (std::vector<std::string>{"locked"}));
    EXPECT_EQ(dest.LastActivity(), 7);
    EXPECT_EQ(dest.AccessToken(), "token");

    const TCRVUserObject fresh;
    // The first copy has filled the destination, so the empty values checked next must come from
    // this second copy.
    dest.Assign(fresh);
    EXPECT_FALSE(dest.NeedVerifyIP());
    EXPECT_EQ(dest.IP(), "");
    EXPECT_EQ(dest.IPRangeLow(), "");
    EXPECT_FALSE(dest.Connected());
    EXPECT_EQ(dest.ConnectedAt(), 0);
    EXPECT_EQ(dest.CurrentIP(), "");
    EXPECT_TRUE(dest.CurrentFiles().empty());
    EXPECT_TRUE(dest.AllowedFiles().empty());
    EXPECT_EQ(dest.AccessToken(), "token");
}

TEST(Users, Scim) {
    EXPECT_EQ(
        TCRVUserObject::ResourceType().dump(),
        R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:ResourceType"],"id":"User","name":"User","endpoint":"/Users","description":"User object","schema":"urn:ietf:params:scim:schemas:core:2.0:User"})");
    // Builds one attribute without its closing brace, so that groups can have its subAttributes
    // appended before the brace is added. A null caseExact leaves that member out, as the complex
    // attribute needs. The comparison is on dumped text, so the order of the members counts.
    const auto attr = [](const char* name, const char* type, const char* multi, const char* desc,
                         const char* required, const char* caseExact, const char* mutability,
                         const char* returned, const char* uniqueness) {
        std::string s = std::string(R"({"name":")") + name + R"(","type":")" + type +
                        R"(","multiValued":")" + multi + R"(","description":")" + desc +
                        R"(","required":")" + required + "\"";
        if (caseExact != nullptr) {
            s += std::string(R"(,"caseExact":")") + caseExact + "\"";
        }
        s += std::string(R"(,"mutability":")") + mutability + R"(","returned":")" + returned +
             R"(","uniqueness":")" + uniqueness + "\"";
        return s;
    };
    const std::string want =
        R"({"id":"urn:ietf:params:scim:schemas:core:2.0:User","name":"User","description":"User schema","attributes":[)" +
        attr("id", "string", "false",
             "Global UUID of the object used internally by the Corvane Server.", "true", "false",
             "immutable", "always", "server") +
        "}," +
        attr("userName", "string", "false",
             "Account name for the user, typically used by the user to directly authenticate to "
             "the Corvane Server. Each User MUST include a non-empty userName value.",
             "true", "false", "readWrite", "default", "none") +
        "}," +
        attr("email", "string", "false", "Email address for the user.", "false", "false",
             "readWrite", "default", "none") +
        "}," +
        attr("groups", "complex", "true",
             "A list of groups to which the user belongs through direct membership.", "false",
             nullptr, "immutable", "default", "none") +
        R"(,"subAttributes":[)" +
        attr("value", "string", "false", "The identifier of the group.", "true", "false",
             "readOnly", "default", "none") +
        "}," +
        attr("displayName", "string", "false", "The name of the group.", "true", "false",
             "readOnly", "default", "none") +
        "}]}]}";
    EXPECT_EQ(TCRVUserObject::Schema().dump(), want);

    TCRVUserObjects users;
    TCRVUserObject& oidc = users.Add();
    oidc.SetID(kId);
    oidc.SetName("jdoe");
    oidc.SetAuthMode(amEntraId | amOidc);
    // This account is not listed, because it has amEntraId alone; the first one is, because its
    // mode also holds amOidc.
    users.Add().SetAuthMode(amEntraId);
    const auto list = users.GetScimList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(
        list[0].dump(),
        std::string(R"({"id":")") + kId +
            R"(","externalId":"","userName":"jdoe","displayName":"","schemas":["urn:ietf:params:scim:schemas:core:2.0:User"]})");

    oidc.SetFullName("Keep");
    // Cleared first, so the last check speaks only for SetScimObject. That call takes the new name
    // without marking the account as changed, and members missing from the object keep their
    // values.
    oidc.SetChanged(false);
    oidc.SetScimObject(nlohmann::json::parse(R"({"userName":"x"})"));
    EXPECT_EQ(oidc.Name(), "x");
    EXPECT_EQ(oidc.ID(), kId);
    EXPECT_EQ(oidc.FullName(), "Keep");
    EXPECT_FALSE(oidc.Changed());
}

// The clock reads the fixture's own counter, so a change to now moves the account's time and that
// of CodeAt together.
class TwoFactor : public ::testing::Test {
  protected:
    void SetUp() override {
        user.SetClock([this] { return now; });
    }
    // Computes the code for a step counted from the current one, using a separate authenticator
    // and the secret of user. It leaves alone what user remembers about accepted steps.
    std::string CodeAt(std::int64_t offsetSteps) const {
        const TcvOTPAuthenticator otp([this] { return now; });
        return otp.GetOTP(user.TwoFactorSecret(), otp.CurrentStep() + offsetSteps);
    }

    std::int64_t now = 1'700'000'010;  // 10 s into a time step
    TCRVUserObject user;
};

// A step within the window is accepted only if it is later than the last one accepted. Call the
// first step S: S is taken, a repeat of S and S-1 are refused, S+2 is taken, and then S+1 is
// refused although it was never used.
TEST_F(TwoFactor, AuthenticatorCodesAreAcceptedOncePerStep) {
    EXPECT_FALSE(user.VerifyOTP("123456", 3));  // no secret yet
    user.GenerateSecret();
    EXPECT_EQ(user.TwoFactorSecret().size(), 32u);

    const std::string observed = CodeAt(0);
    EXPECT_TRUE(user.VerifyOTP(observed, 3));
    EXPECT_TRUE(user.TwoFactorSecretActivated());
    EXPECT_FALSE(user.VerifyOTP(observed, 3));  // replay inside its window
    // Trying another code first does not open the door to the replay.
    EXPECT_FALSE(user.VerifyOTP(observed == "000000" ? "000001" : "000000", 3));
    EXPECT_FALSE(user.VerifyOTP(observed, 3));
    EXPECT_FALSE(user.VerifyOTP(CodeAt(-1), 3));  // earlier than the step accepted
    EXPECT_TRUE(user.VerifyOTP(CodeAt(2), 3));    // a later step within the window
    EXPECT_FALSE(user.VerifyOTP(CodeAt(1), 3));   // now earlier than the last accepted
    // Ninety seconds are three steps, so the current step is S+3. An offset of -1 then names S+2,
    // which was taken, while S+3 is new and passes even with a window of 0.
    now += 3 * 30;
    EXPECT_FALSE(user.VerifyOTP(CodeAt(-1), 3));  // that was the step accepted above
    EXPECT_TRUE(user.VerifyOTP(CodeAt(0), 0));

    now += 30;
    // The current step is S+4 and this code is for S+8, four steps away where three are allowed.
    EXPECT_FALSE(user.VerifyOTP(CodeAt(4), 3));  // outside the window
    EXPECT_FALSE(user.VerifyOTP(CodeAt(0), -1));
    EXPECT_FALSE(user.VerifyOTP("12a456", 3));
    EXPECT_FALSE(user.VerifyOTP("", 3));
    EXPECT_FALSE(user.VerifyOTP(" " + CodeAt(0), 3));  // digits only
    // The refused attempts before this have not used the step up.
    EXPECT_TRUE(user.VerifyOTP(CodeAt(0), 3));

    // A new secret starts afresh.
    user.SetTwoFactorSecret("JBFHX9CSUMMI2IFV");
    // This code is for S+1, earlier than S+4, which was accepted under the old secret, so setting
    // a secret must forget the last step.
    EXPECT_TRUE(user.VerifyOTP(CodeAt(-3), 3));
}

// The step last accepted is kept with the account: read back, as after a
// restart, the account still refuses the code it took.
TEST_F(TwoFactor, AStoredAccountStillRefusesTheCodeItTook) {
    TCRVServerSettingsStorage storage;
    TCRVUserObject& stored = storage.Users().Add();
    stored.SetClock([this] { return now; });
    stored.GenerateSecret();
    // CodeAt reads the secret of user, so user borrows that of the stored account to compute its
    // codes.
    user.SetTwoFactorSecret(stored.TwoFactorSecret());
    const std::string observed = CodeAt(0);
    ASSERT_TRUE(stored.VerifyOTP(observed, 3));
    MemoryStream file;
    storage.SaveToStream(file);
    file.SetPosition(0);
    TCRVServerSettingsStorage back;
    back.LoadFromStream(file);
    TCRVUserObject& read = *back.Users().FindByID(stored.ID());
    // The clock does not travel in the stream and has to be set again, so that the account and
    // CodeAt agree on the current step.
    read.SetClock([this] { return now; });
    EXPECT_FALSE(read.VerifyOTP(observed, 3));
    EXPECT_TRUE(read.VerifyOTP(CodeAt(1), 3));
}

TEST_F(TwoFactor, EmailedCodes) {
    // One draw could pass by luck, so many are made. The lower bound means that a code has no
    // leading zero.
    for (int i = 0; i < 200; ++i) {
        const std::string code = user.GenerateCode();
        ASSERT_EQ(code.size(), 6u);
        ASSERT_GE(std::stoi(code), 100000);
    }
    std::string code = user.GenerateCode();
    const std::string wrong = code == "999999" ? "100000" : "999999";
    // A wrong try does not use the code up: the right one is still taken afterwards.
    EXPECT_FALSE(user.VerifyCode(wrong, 10));
    EXPECT_FALSE(user.TwoFactorEmailActivated());
    EXPECT_TRUE(user.VerifyCode(code, 10));
    EXPECT_TRUE(user.TwoFactorEmailActivated());
    EXPECT_FALSE(user.VerifyCode(code, 10));   // used up
    EXPECT_FALSE(user.VerifyCode(wrong, 10));  // another try first ...
    EXPECT_FALSE(user.VerifyCode(code, 10));   // ... still used up

    code = user.GenerateCode();
    // The validity is given in minutes, so a 10-minute code is refused after 600 seconds, while
    // one tried after 599 seconds, further down, passes.
    now += 10 * 60;  // exactly the expiry: too late
    EXPECT_FALSE(user.VerifyCode(code, 10));
    // Sixty minutes would leave the code in time, so the refusal comes from the try before it: a
    // longer limit cannot revive a code once refused as late, and a new one must be generated.
    EXPECT_FALSE(user.VerifyCode(code, 60));  // refused unseen: it was the last one tried
    EXPECT_FALSE(user.VerifyCode(code, 11));
    code = user.GenerateCode();
    now += 10 * 60 - 1;
    EXPECT_TRUE(user.VerifyCode(code, 10));
    EXPECT_FALSE(user.VerifyCode("", 10));
}

// Records what the account asks of its authenticator.
class TFakeFido2 final : public Fido2Ceremonies {
  public:
    // The values are static because the factory makes the authenticator during the account's
    // calls, where the test has no hold on the object. They outlive it, and -1 marks an option
    // that was never set.
    static inline std::string rp, rpName, user, lastOptions;
    static inline int uv = -1, rk = -1;
    // Decides the outcome of both finish calls; the response bytes are not looked at.
    static inline bool accept = true;

    void SetRelyingParty(std::string_view id, std::string_view name) override {
        rp = id;
        rpName = name;
    }
    void SetUserVerification(TFido2Option v) override { uv = static_cast<int>(v); }
    void SetResidentKey(TFido2Option v) override { rk = static_cast<int>(v); }
    void InitUser(std::string_view, std::string_view name, std::string_view, std::string_view,
                  std::string_view) override {
        user = name;
    }
    std::string StartClientRegistration() override { return R"({"publicKey":{}})"; }
    std::string StartClientAssertion() override { return R"({"assert":1})"; }
    bool FinalizeClientRegistration(std::span<const std::uint8_t>) override { return accept; }
    bool FinalizeClientAssertion(std::span<const std::uint8_t>) override { return accept; }
    std::string CredId() const override { return "new-id"; }
    std::string CredPk() const override { return "new-pk"; }
    std::string LastError() const override { return "refused"; }
};

TEST(Users, Fido2) {
    TCRVUserObject user;
    user.SetName("jdoe");
    TCSDataPacket packet;
    user.StartFido2Registration(packet);  // the stand-in: passkeys unavailable
    // A start reports its failure in the packet, while a finish throws.
    EXPECT_EQ(packet.dwResult, 9u);
    EXPECT_EQ(packet.GetText(), "Passkeys are not available on this server.");
    EXPECT_THROW(user.FinalizeFido2Registration("{}"), Exception);
    user.FinalizeFido2Authenticator();

    // The factory and the relying party ID are process-wide, so they stay in force until they are
    // cleared at the end of this test.
    SetFido2AuthenticatorFactory([] { return std::make_unique<TFakeFido2>(); });
    SetFido2RelyingPartyId("vault.example.org");
    TCSDataPacket start;
    user.StartFido2Registration(start);
    EXPECT_EQ(start.dwResult, 0u);
    EXPECT_EQ(start.GetDataText(), R"({"publicKey":{}})");
    EXPECT_EQ(TFakeFido2::rp, "vault.example.org");
    EXPECT_EQ(TFakeFido2::rpName, "crvs://vault.example.org");
    EXPECT_EQ(TFakeFido2::user, "jdoe");
    EXPECT_EQ(TFakeFido2::uv, 2);
    EXPECT_EQ(TFakeFido2::rk, 2);

    TFakeFido2::accept = false;
    EXPECT_THROW(user.FinalizeFido2Registration("{}"), Exception);
    EXPECT_EQ(user.TwoFactorMode(), tfmServerDefault);
    // A finish uses the ceremony up, whatever its outcome.
    TFakeFido2::accept = true;
    // The fake would accept now, so the exception shows that the refused attempt has already ended
    // the ceremony and that a new start is needed.
    EXPECT_THROW(user.FinalizeFido2Registration("{}"), Exception);
    user.StartFido2Registration(start);
    user.FinalizeFido2Registration("{}");
    // A successful finish stores both parts of the credential and also switches the account to
    // passkeys, with no separate call.
    EXPECT_EQ(user.Fido2CredentialId(), "new-id");
    EXPECT_EQ(user.Fido2CredentialPk(), "new-pk");
    EXPECT_EQ(user.TwoFactorMode(), tfmFido2);
    EXPECT_TRUE(user.TwoFactorFido2Activated());

    TCSDataPacket assertion;
    user.StartFido2Assertion(assertion);
    EXPECT_EQ(assertion.GetDataText(), R"({"assert":1})");
    EXPECT_EQ(TFakeFido2::uv, 0);
    user.FinalizeFido2Assertion("{}");
    user.FinalizeFido2Authenticator();
    // Without clearing both, accounts in later tests would get the fake.
    SetFido2AuthenticatorFactory({});
    SetFido2RelyingPartyId("");
}

TEST(Users, SettingsStreamCarriesTheKeyOfTheBuiltInAdministratorOnly) {
    TCRVUserObjects users;
    TCRVUserObject& admin = users.Add();
    // The lower-case ID shows that the built-in administrator is recognised whatever the letter
    // case.
    admin.SetID(LowerCaseAscii(AdminUserID));
    TCRVUserObject& other = users.Add();
    // Both accounts get the same values, so only their identity can explain why one stream holds
    // the key and the other does not.
    for (TCRVUserObject* u : {&admin, &other}) {
        TKey256 key;
        key[0] = 7;
        u->SetKey(key);
        u->SetPassword("secret");
        u->SetCanAccessPanel(true);
        u->TwoFactorTokens().AddToken("tok", "laptop");
    }
    for (TCRVUserObject* u : {&admin, &other}) {
        MemoryStream stream;
        WriteObjectStream(stream, *u);
        const std::string_view text = stream.Text();
        // The length 9 is given because the bytes contain zeros, at which a plain C string would
        // end.
        EXPECT_EQ(text.find(std::string_view("\x03Key\x0A\x20\0\0\0", 9)) != std::string_view::npos,
                  u == &admin);
        EXPECT_EQ(text.find("Password"), std::string_view::npos);
        EXPECT_EQ(text.find("CanAccessPanel"), std::string_view::npos);

        stream.SetPosition(0);
        TCRVUserObject back;
        ReadObjectStream(stream, back);
        EXPECT_EQ(back.Key()[0], u == &admin ? 7 : 0);
        // Unlike the key, the tokens travel for both accounts.
        ASSERT_EQ(back.TwoFactorTokens().Count(), 1u);
        EXPECT_EQ(back.TwoFactorTokens()[0].Value(), "tok");
    }
}

}  // namespace
}  // namespace cv::users_test
