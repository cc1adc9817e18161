/*
 * Runs the console's FIDO2 registration and sign-in against a key in software, a scripted user and
 * the server's authenticator class. The server produces the options, the exchange asks the user
 * and the key, and the response goes back to the server to be finalised. The elevated half runs in
 * this same process: the elevate hook hands its word to RunElevatedAction with the same exchange,
 * so both halves share user, driver and folder. The tests check that this folder is empty again
 * after runs that succeed and runs that fail.
 */
#include "console/models/identity/fido2_key_wizard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/identity/fido2_server.h"
#include "console/models/shell/elevation.h"
#include "support/scripted_key_user.h"
#include "support/soft_fido_key.h"
#include "support/temp_folder.h"

namespace cv::fido2_key_wizard_test {
namespace {

namespace fs = std::filesystem;
using Card = Fido2Card;

// Copies the text into a vector of its own, so the temporary string a Start call returns can be
// passed straight in.
std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

class KeyWizard : public testing::Test {
  protected:
    void SetUp() override {
        driver_.devices = {{.path = "/dev/hidraw3", .product = "Soft Key 5", .hasPin = true}};
        server_.SetRelyingPartyId("keys.example.org");
        server_.SetRelyingPartyName("crvs://keys.example.org");
        server_.InitUser("Jane Doe", "jdoe", "user-9", "", "");
        // The hook is set through a free function and outlives the fixture unless it is cleared;
        // it captures this, which is why TearDown replaces it with an empty one.
        SetOnElevateProc([this](const std::string& word) {
            ++elevatedRuns_;
            return RunElevatedAction(word, exchange_);
        });
    }
    void TearDown() override { SetOnElevateProc({}); }

    bool FolderEmpty() const { return fs::is_empty(folder_.Path()); }

    // Registers the software key with the server through the exchange.
    void Register() {
        // Starts without a credential ID and key, so that a loop can register again and again
        // without the credential of the round before.
        server_.InitUser("Jane Doe", "jdoe", "user-9", "", "");
        std::string response;
        // A failed ASSERT leaves this helper but not the test that called it, hence the
        // ASSERT_NO_FATAL_FAILURE around the calls.
        ASSERT_EQ(exchange_.RunFido2(TFido2Mode::fmRegistration,
                                     Bytes(server_.StartClientRegistration()), response),
                  0u);
        ASSERT_TRUE(server_.FinalizeClientRegistration(Bytes(response))) << server_.LastError();
    }

    test::TempFolder folder_{"cv_keywiz"};
    test::SoftFidoDriver driver_;
    test::ScriptedKeyUser user_;
    // Built from user_, folder_ and driver_, so it has to be declared after them: members are
    // initialised in the order of their declaration.
    Fido2Exchange exchange_{user_, folder_.Path(), driver_};
    TFido2ServerAuthenticator server_;
    int elevatedRuns_ = 0;
};

TEST_F(KeyWizard, RegistersAndSignsInThroughTheExchange) {
    server_.SetUserVerification(FIDO_OPT_TRUE);
    ASSERT_NO_FATAL_FAILURE(Register());
    EXPECT_EQ(elevatedRuns_, 1);
    EXPECT_EQ(server_.CredId(), driver_.key.CredIdText());
    // Verification required and a key with a PIN: the PIN card, and the PIN reaches the key.
    EXPECT_EQ(user_.cards, (std::vector<Card>{Card::StartRegistration, Card::SelectFidoDevice,
                                              Card::EnterPin, Card::TouchKey, Card::Finish}));
    EXPECT_EQ(driver_.pins, std::vector<std::string>{"1234"});
    EXPECT_EQ(user_.startTitle, "FIDO2/WebAuthn user registration.");
    EXPECT_EQ(user_.startUser, "User: Jane Doe (jdoe)");
    EXPECT_EQ(user_.finishTitle, "Passkey succesfully created.");
    EXPECT_EQ(user_.finishText,
              "Credential for keys.example.org stored on Soft Key 5.\n\n"
              "Click OK to send the public key to the Corvane Server.");
    EXPECT_TRUE(FolderEmpty());

    // The sign-in that follows, with verification only preferred: no PIN card,
    // no PIN, and no finish card after success.
    const std::string credId = server_.CredId();
    const std::string credPk = server_.CredPk();
    server_.InitUser("Jane Doe", "jdoe", "user-9", credId, credPk);
    server_.SetUserVerification(FIDO_OPT_OMIT);
    // The cards are cleared here but driver_.pins is not, so the list of PINs below still begins
    // with the "1234" of the registration.
    user_.cards.clear();
    std::string response;
    ASSERT_EQ(exchange_.RunFido2(TFido2Mode::fmAssertion, Bytes(server_.StartClientAssertion()),
                                 response),
              0u);
    EXPECT_EQ(user_.startTitle, "FIDO2/WebAuthn user authentication.");
    EXPECT_EQ(user_.startUser, "");
    EXPECT_TRUE(server_.FinalizeClientAssertion(Bytes(response))) << server_.LastError();
    EXPECT_EQ(user_.cards,
              (std::vector<Card>{Card::StartRegistration, Card::SelectFidoDevice, Card::TouchKey}));
    EXPECT_EQ(driver_.pins, (std::vector<std::string>{"1234", "<none>"}));
    EXPECT_TRUE(FolderEmpty());
}

TEST_F(KeyWizard, DeviceListAndPinCard) {
    struct Case {
        const char* name;
        std::vector<test::SoftDevice> devices;
        std::size_t buttons;
        // Empty when no device is chosen as the card opens; Next is then disabled until the user
        // clicks one. The last two rows show that a first device that cannot be used does not pass
        // the preselection on to the next.
        std::optional<std::size_t> preselected;
        std::optional<std::size_t> click;
        std::vector<std::string> pins;  // what reached the key
    };
    const std::vector<Case> cases = {
        {"a key without a PIN skips the PIN card",
         {{.path = "/dev/a", .product = "A", .hasPin = false}},
         1,
         0,
         {},
         {"<none>"}},
        {"a key that cannot take a PIN skips it",
         {{.path = "/dev/a", .product = "A", .supportsPin = false, .hasPin = true}},
         1,
         0,
         {},
         {"<none>"}},
        {"a first device that is no FIDO2 key selects nothing",
         {{.path = "/dev/u2f", .product = "U", .isFido2 = false},
          {.path = "/dev/b", .product = "B", .hasPin = true}},
         1,
         std::nullopt,
         1,
         {"1234"}},
        {"platform authenticators are left out",
         {{.path = "/dev/hello", .product = "H", .isWinHello = true},
          {.path = "/dev/c", .product = "C", .hasPin = false},
          {.path = "/dev/d", .product = "D", .hasPin = false}},
         2,
         std::nullopt,
         2,
         {"<none>"}},
    };
    // Verification is required in every row, so whether the PIN card appears depends on the device
    // alone.
    server_.SetUserVerification(FIDO_OPT_TRUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver_.devices = c.devices;
        driver_.pins.clear();
        // Assigns in place, so the exchange goes on talking to the same user object; the click has
        // to be set after this, as the reset drops it.
        user_ = {};
        user_.click = c.click;
        ASSERT_NO_FATAL_FAILURE(Register());
        EXPECT_EQ(user_.buttons.size(), c.buttons);
        EXPECT_EQ(user_.preselected, c.preselected);
        EXPECT_EQ(user_.nextEnabledAtFirst, c.preselected.has_value());
        EXPECT_EQ(driver_.pins, c.pins);
        const bool pinCard =
            std::find(user_.cards.begin(), user_.cards.end(), Card::EnterPin) != user_.cards.end();
        // Each row registers once and so names exactly one PIN. A row with an empty pins list
        // would make front() undefined.
        EXPECT_EQ(pinCard, c.pins.front() != "<none>");
    }
    // Nothing selected: Next says so and the wizard ends without an answer.
    driver_.devices = {{.path = "/dev/u2f", .product = "U", .isFido2 = false}};
    // The reset also removes the click of the last row, so Next is pressed with no device chosen.
    user_ = {};
    std::string response;
    EXPECT_EQ(exchange_.RunFido2(TFido2Mode::fmRegistration,
                                 Bytes(server_.StartClientRegistration()), response),
              kFido2Failed);
    EXPECT_EQ(user_.errors, std::vector<std::string>{"No FIDO2 device selected."});
    EXPECT_TRUE(FolderEmpty());
}

TEST_F(KeyWizard, FailuresEndWithElevenAndLeaveNoFiles) {
    std::string response;
    // Takes new options from the server for each run and hands back the exit code. Nothing is
    // finalised, since each run in this test has to fail.
    const auto run = [&](TFido2Mode mode) {
        const std::string options = mode == TFido2Mode::fmRegistration
                                        ? server_.StartClientRegistration()
                                        : server_.StartClientAssertion();
        return exchange_.RunFido2(mode, Bytes(options), response);
    };
    // The key refuses: the finish card tells why, Next stays disabled.
    driver_.failWith = FIDO_ERR_PIN_INVALID;
    EXPECT_EQ(run(TFido2Mode::fmRegistration), kFido2Failed);
    EXPECT_EQ(user_.finishTitle, "Error creating passkey.");
    EXPECT_FALSE(user_.finishText.empty());
    EXPECT_FALSE(user_.finishNextEnabled);
    EXPECT_EQ(user_.cards.back(), Card::Finish);
    EXPECT_TRUE(FolderEmpty());
    // A sign-in needs a stored credential, so the server is given the key's own ID. No signature
    // is checked, as the run ends before FinalizeClientAssertion.
    server_.InitUser("Jane Doe", "jdoe", "user-9", driver_.key.CredIdText(), "AAAA");
    EXPECT_EQ(run(TFido2Mode::fmAssertion), kFido2Failed);
    EXPECT_EQ(user_.finishTitle, "Assertion failed.");
    EXPECT_TRUE(FolderEmpty());
    // The key works again from here on, so the failures that follow come from the user's answers
    // or from the options.
    driver_.failWith = FIDO_OK;

    // A registration the user does not confirm on the finish card is not sent.
    user_ = {};
    // The key has made the credential by now, as the title shows, yet the exchange still has to
    // report failure.
    user_.confirmFinish = false;
    EXPECT_EQ(run(TFido2Mode::fmRegistration), kFido2Failed);
    EXPECT_EQ(user_.finishTitle, "Passkey succesfully created.");
    EXPECT_TRUE(FolderEmpty());

    // The start card cancelled: the elevated side never runs.
    user_ = {};
    user_.acceptStart = false;
    // The count runs through the whole test, so the earlier runs have to be taken out before zero
    // can be expected.
    elevatedRuns_ = 0;
    EXPECT_EQ(run(TFido2Mode::fmRegistration), kFido2Failed);
    EXPECT_EQ(elevatedRuns_, 0);
    EXPECT_TRUE(FolderEmpty());

    // Options the console cannot read end quietly on this side ...
    user_ = {};
    // The options are parsed before the first card is shown, which is why neither a card nor an
    // error is recorded.
    EXPECT_EQ(exchange_.RunFido2(TFido2Mode::fmAssertion, Bytes("{not json"), response),
              kFido2Failed);
    EXPECT_TRUE(user_.errors.empty());
    EXPECT_TRUE(user_.cards.empty());
    EXPECT_TRUE(FolderEmpty());
    // ... and with a message on the elevated side.
    EXPECT_EQ(exchange_.ContinueFido2Assertion(), kFido2Failed);
    ASSERT_EQ(user_.errors.size(), 1u);
    EXPECT_NE(user_.errors[0].find(std::string(kAssertionOptionsFile)), std::string::npos);
}

TEST(Fido2ResponseDocument, CarriesAByteOrderMarkThatReadingTakesOff) {
    test::TempFolder folder{"cv_keywiz_doc"};
    const fs::path file = folder / "PublicKeyCredential.json";
    WriteResponseDocument(file, R"({"id":"x"})");
    // Binary mode keeps the bytes as they are on disk, since the comparison below includes the
    // three bytes of the mark.
    std::ifstream in(file, std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The brace ends the last hex escape; a hex digit in its place would be read as part of \xBF.
    EXPECT_EQ(raw, "\xEF\xBB\xBF{\"id\":\"x\"}");
    EXPECT_EQ(ReadResponseDocument(file), R"({"id":"x"})");
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read back. Without a mark the text has to come back unchanged.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "{}";
    EXPECT_EQ(ReadResponseDocument(file), "{}");
}

}  // namespace
}  // namespace cv::fido2_key_wizard_test
