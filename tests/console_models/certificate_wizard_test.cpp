/*
 * Walks the certificate wizard without its window: which card follows which, when Next is enabled,
 * what JSON goes to the server and what the replies change. At each step NextRequest gives the
 * request of the current card and Next takes the reply, then moves on. A new root's reply fills
 * the root fields that the later server request sends, so the steps depend on their order. The
 * other tests cover the helpers around the cards: default domain names, the country list, the
 * country taken from the locale, and the start path of the file dialog.
 */
#include "console/models/options/certificate_wizard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/model/server_options_document.h"
#include "common/wire/request_codes.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace cv::certificate_wizard_test {
namespace {

using Json = nlohmann::ordered_json;

// Returns the member names in the order they were written. This works because ordered_json keeps
// that order; the plain json type would sort them.
std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

TEST(CertificateWizard, CardPathsOfBothRootModes) {
    // Forward path and the Back move from every card, for both modes.
    const struct Case {
        bool existing;
        std::vector<int> forward;
        std::vector<int> back;  // Back from forward[i] (i >= 1)
    } cases[] = {
        {true, {0, 2, 3, 4, 5}, {0, 2, 3, 4}},
        {false, {0, 1, 3, 4, 5}, {0, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        for (std::size_t stop = 1; stop < c.forward.size(); ++stop) {
            // Each stop needs a fresh wizard, as Back at the end moves it off the path. With an
            // existing root and stop = 2 it goes 0, 2, 3 and then back to 2.
            CertificateWizard wizard;
            wizard.useExistingCA = c.existing;
            wizard.domains = "localhost";
            for (std::size_t i = 0; i < stop; ++i) {
                ASSERT_EQ(wizard.CurrentCard(), c.forward[i]);
                // The request is read before Next, which expects the reply to it; a card with
                // nothing to send gives kind None and gets an empty text. Next does not consult
                // CanGoNext itself: the root key is blank here, yet card 2 gives way to card 3.
                const CertificateRequest request = wizard.NextRequest();
                wizard.Next(request.kind != CertificateRequest::Kind::None
                                ? R"({"private":"k","public":"c"})"
                                : "");
            }
            EXPECT_EQ(wizard.CurrentCard(), c.forward[stop]);
            wizard.Back();
            EXPECT_EQ(wizard.CurrentCard(), c.back[stop - 1]) << "back from " << c.forward[stop];
        }
    }
}

TEST(CertificateWizard, EnableRulesAndCaptions) {
    CertificateWizard wizard;
    EXPECT_FALSE(wizard.CanGoBack());
    EXPECT_TRUE(wizard.CanGoNext());
    EXPECT_EQ(wizard.NextCaption(), "&Next >");
    wizard.Next();  // existing CA by default
    EXPECT_EQ(wizard.CurrentCard(), CertificateWizard::cardExistingCA);
    EXPECT_FALSE(wizard.CanGoNext());
    // Both root files are needed; the certificate alone leaves Next disabled.
    wizard.rootCertificate = "/srv/ca.crt";
    EXPECT_FALSE(wizard.CanGoNext());
    wizard.rootKey = "/srv/ca.key";
    EXPECT_TRUE(wizard.CanGoNext());
    wizard.Next();
    wizard.server.commonName.clear();
    EXPECT_FALSE(wizard.CanGoNext());
    wizard.server.commonName = "vault";
    wizard.Next();
    // This card sends the server request, hence the other caption, and it needs some domain text
    // before Next is enabled.
    EXPECT_EQ(wizard.NextCaption(), "&Generate");
    EXPECT_FALSE(wizard.CanGoNext());
    // Lines of blanks still enable Next and are dropped from the request.
    wizard.domains = "  \n\n";
    EXPECT_TRUE(wizard.CanGoNext());
    const Json sent = Json::parse(wizard.NextRequest().data);
    EXPECT_EQ(sent["Domains"], Json::array());
    EXPECT_EQ(sent["Addresses"], Json::array());
}

TEST(CertificateWizard, RequestsKeepMemberOrderAndCase) {
    CertificateWizard wizard;
    wizard.ca.organization = "Corp";
    wizard.ca.country = "DE";
    wizard.ca.password.assign({'c', 'a', 'p'});
    const Json ca = Json::parse(wizard.CARequestJson());
    EXPECT_EQ(Keys(ca), std::vector<std::string>{"CA"});
    // Order and case are part of the request: the CA block writes PASS and YEARS in capitals, the
    // server block below pass and years in small letters. Both send the years as text, not as a
    // number.
    EXPECT_EQ(Keys(ca["CA"]),
              (std::vector<std::string>{"CN", "O", "OU", "L", "S", "C", "PASS", "YEARS"}));
    EXPECT_EQ(ca["CA"]["CN"], "Corvane Root CA");
    EXPECT_EQ(ca["CA"]["PASS"], "cap");
    EXPECT_EQ(ca["CA"]["YEARS"], "10");

    wizard.rootKey = "k.key";
    wizard.rootCertificate = "c.crt";
    wizard.server.email = "ops@corp.example";
    // Lines may end in LF or CRLF. They are trimmed and blank ones dropped, so this gives two
    // domains and the text below it one address.
    wizard.domains = " a.example \r\n\r\nb.example";
    wizard.addresses = "10.0.0.1\n   \n";
    const Json server = Json::parse(wizard.ServerRequestJson());
    EXPECT_EQ(Keys(server), (std::vector<std::string>{"CA", "SERVER", "Domains", "Addresses"}));
    EXPECT_EQ(Keys(server["CA"]), (std::vector<std::string>{"private", "public", "pass"}));
    EXPECT_EQ(Keys(server["SERVER"]),
              (std::vector<std::string>{"CN", "O", "OU", "L", "S", "C", "pass", "years", "MAIL"}));
    EXPECT_EQ(server["SERVER"]["years"], "1");
    EXPECT_EQ(server["Domains"], Json::array({"a.example", "b.example"}));
    EXPECT_EQ(server["Addresses"], Json::array({"10.0.0.1"}));
}

TEST(CertificateWizard, RepliesFillFieldsAndTheLogHidesPasswords) {
    CertificateWizard wizard;
    wizard.useExistingCA = false;
    wizard.Next();
    CertificateRequest request = wizard.NextRequest();
    EXPECT_EQ(request.kind, CertificateRequest::Kind::Authority);
    // A reply that is no object keeps the card, for a retry.
    EXPECT_ANY_THROW(wizard.Next("not json"));
    EXPECT_EQ(wizard.CurrentCard(), CertificateWizard::cardNewCA);
    // The reply supplies the root key, certificate and password that the server request then
    // passes on, which is why the root has to be generated first.
    wizard.Next(R"({"private":"/ca/r.key","public":"/ca/r.crt","pass":"RootSecret1"})");
    EXPECT_EQ(wizard.CurrentCard(), CertificateWizard::cardServer);
    EXPECT_EQ(wizard.rootKey, "/ca/r.key");
    EXPECT_EQ(wizard.rootCertificate, "/ca/r.crt");
    EXPECT_EQ(std::string(wizard.rootPassword.begin(), wizard.rootPassword.end()), "RootSecret1");
    wizard.Next();
    wizard.domains = "localhost";
    request = wizard.NextRequest();
    EXPECT_EQ(request.kind, CertificateRequest::Kind::Server);
    // The request must carry the real password, while the log further down must not show it.
    EXPECT_NE(request.data.find("RootSecret1"), std::string::npos);
    wizard.Next(R"({"private":"/ca/s.key","public":"/ca/s.crt","pass":"ServerSecret2"})");
    EXPECT_TRUE(wizard.Finishing());
    EXPECT_EQ(wizard.NextCaption(), "&Finish");
    EXPECT_EQ(wizard.ServerKey(), "/ca/s.key");
    EXPECT_EQ(wizard.ServerCertificate(), "/ca/s.crt");
    const std::string log = wizard.LogText();
    // The certutil line names the file without its folder: /ca/r.crt becomes r.crt.
    EXPECT_NE(log.find("certutil -addstore \"ROOT\" r.crt\n"), std::string::npos);
    EXPECT_NE(log.find("Root certificate password: ********\n"), std::string::npos);
    EXPECT_NE(log.find("Password: ********\n"), std::string::npos);
    EXPECT_NE(log.find("/ca/s.key"), std::string::npos);
    // The masked lines above do not prove that the passwords appear nowhere else in the log, so
    // both are searched for as well.
    EXPECT_EQ(log.find("RootSecret1"), std::string::npos);
    EXPECT_EQ(log.find("ServerSecret2"), std::string::npos);
    EXPECT_FALSE(wizard.InstallChosen());

    // Install choices: only the chosen side changes.
    ServerOptionValues options;
    options.UseSSLforREST = false;
    options.SSLCertFileREST = "rest.crt";
    // With just the main flag set, the main server's certificate, key, password and SSL switch
    // change, and the REST values set above must survive.
    wizard.installAsMain = true;
    wizard.ApplyInstallChoices(options);
    EXPECT_EQ(options.SSLCertFile, "/ca/s.crt");
    EXPECT_EQ(options.SSLKeyFile, "/ca/s.key");
    EXPECT_EQ(std::string(options.SSLKeyFilePassword.begin(), options.SSLKeyFilePassword.end()),
              "ServerSecret2");
    EXPECT_TRUE(options.UseServerSSL);
    EXPECT_EQ(options.SSLCertFileREST, "rest.crt");
    EXPECT_FALSE(options.UseSSLforREST);
}

TEST(CertificateWizard, DefaultDomainNamesAreUnique) {
    const std::vector<std::string> names = DefaultDomainNames("localhost");
    ASSERT_FALSE(names.empty());
    // The name passed in comes first. The loops compare each name with those after it, so a second
    // localhost would fail the test.
    EXPECT_EQ(names.front(), "localhost");
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            EXPECT_NE(names[i], names[j]);
        }
    }
}

TEST(CertificateWizard, CountryListIsTheIsoCodes) {
    const auto codes = CountryCodes();
    EXPECT_EQ(codes.size(), 249u);
    // The search looks for neighbours where the left code is not smaller than the right one.
    // Finding none proves the list both sorted and free of duplicates.
    EXPECT_TRUE(std::adjacent_find(codes.begin(), codes.end(), std::greater_equal<>()) ==
                codes.end());
    EXPECT_EQ(codes.front(), "AD");
    EXPECT_EQ(codes.back(), "ZW");
}

TEST(CertificateWizard, CountryComesFromTheLocaleOnlyWhenItNamesOne) {
    // The country is the part after the underscore, without encoding or modifier and in capitals:
    // en_gb.utf8 gives GB. It must be a listed two-letter code, so DEU gives nothing, nor does ZZ,
    // which lies past the list's last code ZW.
    const struct {
        const char* locale;
        const char* country;
    } cases[] = {
        {"C", ""},
        {"POSIX", ""},
        {"C.UTF-8", ""},
        {"", ""},
        {"de", ""},
        {"de_AT", "AT"},
        {"de_AT.UTF-8", "AT"},
        {"ca_ES@valencia", "ES"},
        {"en_gb.utf8", "GB"},
        {"xx_ZZ.UTF-8", ""},
        {"de_DEU", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocaleCountry(c.locale), c.country) << c.locale;
    }

    // The C library's order: LC_ALL over LC_ADDRESS over LANG.
    test::ScopedEnv all("LC_ALL", nullptr);
    // The variables are cleared first, or the locale of the machine running the test would decide
    // the results.
    test::ScopedEnv address("LC_ADDRESS", nullptr);
    test::ScopedEnv lang("LANG", nullptr);
    EXPECT_EQ(UserCountry(), "");
    ::setenv("LANG", "fr_CH.UTF-8", 1);
    EXPECT_EQ(UserCountry(), "CH");
    ::setenv("LC_ADDRESS", "it_IT.UTF-8", 1);
    EXPECT_EQ(UserCountry(), "IT");
    ::setenv("LC_ALL", "C", 1);
    // LC_ALL decides even though C names no country; there is no falling back to LC_ADDRESS.
    EXPECT_EQ(UserCountry(), "");
    ::setenv("LC_ALL", "", 1);
    // An empty LC_ALL counts as not set, so LC_ADDRESS is used again.
    EXPECT_EQ(UserCountry(), "IT");
}

TEST(CertificateWizard, BrowseOpensAtTheTypedFileOrItsFolder) {
    const test::TempFolder folder("cv_browse");
    test::WriteTextFile(folder / "root.crt", "x");
    const std::string file = (folder / "root.crt").string();
    // An existing file is returned as it is, and a missing one gives its folder if that exists. A
    // missing folder or a bare file name gives an empty path.
    EXPECT_EQ(BrowseStartPath(file), file);
    EXPECT_EQ(BrowseStartPath((folder / "gone.crt").string()), folder.Path().string());
    EXPECT_EQ(BrowseStartPath("/no/such/folder/root.crt"), "");
    EXPECT_EQ(BrowseStartPath("root.crt"), "");
    EXPECT_EQ(BrowseStartPath(""), "");
}

}  // namespace
}  // namespace cv::certificate_wizard_test
