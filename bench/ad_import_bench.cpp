// The console's Active Directory import into the real server: a domain of
// users in groups on a test directory server (LDAPS), every user picked in
// the explorer, one run that adds them all and a second that updates them.
// Prints per run the time, the server requests and the directory requests,
// in total and per object.
//
//   bench_ad_import [users] [groups]      default: 5000 500

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/model/server_settings_storage.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"
#include "console/models/imports/ad_wizard.h"
#include "service/service_program.h"
#include "support/ad_world.h"
#include "support/scripted_requests.h"
#include "support/test_slapd.h"

namespace {

// Set as the initial administrator password of the fresh settings and used again for the sign-in
// in main, so both places have to share this one constant.
constexpr std::string_view kAdminPassword = "Adm1n-Initial-Pass";

// The server program on a base folder of its own, as the end-to-end tests
// start it.
class LiveServer : public cv::ServiceProgram {
  public:
    // Nothing runs through a test runner here: the empty body only makes the class concrete, so
    // that main can create it as a plain object.
    void TestBody() override {}
    // Writes a settings file into the base folder, starts the program and waits for its event log
    // to report the listening port. True only when that line was found.
    bool Start() {
        PrepareBase();
        cv::fs::create_directories(folder_ / "Data" / "DB");
        cv::TCRVServerSettingsStorage storage;
        storage.InitializeSettings([] { return cv::SecureString(kAdminPassword); });
        // Saved before the program starts below, so that its folder already holds the settings
        // with the administrator password.
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
        ServiceProgram::Start(Switches("events.jsonl"));
        // The text has to match the logged event word for word, port included. The result of the
        // wait is searched for it once more, so a wait that ends without the line counts as a
        // failed start.
        const std::string started = "Server is started on port " + std::to_string(port_) + ".";
        return WaitForEvent(folder_ / "events.jsonl", started, std::chrono::seconds(120))
                   .find(started) != std::string::npos;
    }
    std::uint16_t Port() const noexcept { return port_; }
    cv::fs::path CaFile() const { return folder_ / "CA" / "default_CA.crt"; }
};

// Counts the directory requests of the wizard's connection.
class CountingFactory final : public cv::AdDirectoryFactory {
  public:
    // The caller gets ownership of the directory; the factory keeps only a plain pointer to it,
    // taken before the return moves the object out.
    std::unique_ptr<cv::Directory> Open(const cv::LdapBindOptions& options) override {
        auto directory = std::make_unique<cv::LdapDirectory>(options);
        last = directory.get();
        return directory;
    }
    // Null until the first Open and replaced by each later one. It does not keep the directory
    // alive, so main reads it only while the wizard of the same run exists.
    cv::Directory* last = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, so a mistyped argument ends in the usage message
    // below.
    const unsigned users = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 5000;
    const unsigned groups = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 500;
    if (users == 0 || groups == 0) {
        std::fprintf(stderr, "usage: bench_ad_import [users] [groups]\n");
        return 2;
    }
    cv::test::TestSlapd slapd(cv::test::AdWorld::UsersInGroups(users, groups).Ldif());
    if (!slapd.Ready()) {
        std::fprintf(stderr, "directory server: %s%s\n", slapd.Skip().c_str(),
                     slapd.Failure().c_str());
        return 1;
    }
    LiveServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    cv::ConsoleSession session;
    cv::NoViews views;
    cv::NoIdle idle;
    cv::Clock clock;
    cv::ConsoleClient client{session, views, idle, clock};
    cv::TrustSettings trust;
    trust.caFile = server.CaFile();
    cv::RefuseCertificates refuse;
    client.Connect("localhost", server.Port(), trust, refuse);
    client.SignIn("admin", kAdminPassword);
    client.SendRefresh(cv::nsGroups);

    cv::ConsoleRequests calls(client);
    cv::test::CountingImportRequests requests(calls);
    cv::test::RecordingWaitDialog wait(session);
    CountingFactory factory;
    cv::AdSettings settings;
    // Server, port and base DN go into one string. The port is the TLS one, in keeping with
    // useSsl.
    settings.path = "127.0.0.1:" + std::to_string(slapd.TlsPort()) + "/DC=corp,DC=test";
    settings.useSsl = true;
    settings.caFile = slapd.CaFile().string();
    settings.useThisAccount = true;
    settings.userName = cv::test::TestSlapd::kReaderDn;
    settings.scanDeleted = false;

    std::printf("domain: %u users in %u groups\n", users, groups);
    // Both runs share the server, the session and the directory server, so the second meets the
    // accounts the first one added. The wizard is new each time and has to connect and pick again.
    for (const char* run : {"first run (adds)", "second run (updates)"}) {
        cv::AdWizard wizard(session, requests, wait, factory, settings);
        wizard.Password() = cv::test::TestSlapd::kReaderPassword;
        // The first Next connects, which is when the factory opens the directory. An empty text
        // means success; the explorer and factory.last are used only after that.
        if (const std::string error = wizard.Next(); !error.empty()) {
            std::fprintf(stderr, "connect: %s\n", error.c_str());
            return 1;
        }
        cv::AdExplorer& explorer = *wizard.Explorer();
        // Children are indexes into the one Nodes list, with the root at 0, so -1 can stand for
        // "not found".
        int usersNode = -1;
        for (const int child : explorer.Nodes()[0].children) {
            if (explorer.Nodes()[static_cast<std::size_t>(child)].name == "CN=Users") {
                usersNode = child;
            }
        }
        // The index is tested first, so Expand never gets -1. A text returned by Expand is an
        // error and ends the run with the same message.
        if (usersNode < 0 || !explorer.Expand(usersNode, false).empty()) {
            std::fprintf(stderr, "no Users container\n");
            return 1;
        }
        explorer.SetChecked(usersNode, true);
        // Reset after connecting and browsing, so that neither these steps nor the previous run
        // count towards the figures.
        requests.sent = 0;
        requests.refreshes = 0;
        // RoundTrips is a running total for the connection, so the run's own share is the
        // difference between this value and the one read after the import.
        const std::uint64_t directoryBefore = factory.last->RoundTrips();
        const auto start = std::chrono::steady_clock::now();
        const std::string error = wizard.Next();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!error.empty()) {
            std::fprintf(stderr, "import: %s\n", error.c_str());
            return 1;
        }
        const std::size_t objects = wizard.Run()->Rows().size();
        const std::uint64_t directory = factory.last->RoundTrips() - directoryBefore;
        // Sent requests and refreshes are added up as server requests. With 5500 rows in 11 s the
        // line shows 2.00 ms per object; with no rows each per-object figure is printed as 0
        // instead of dividing by zero.
        std::printf(
            "%s: %zu objects in %.2f s (%.2f ms per object); server requests %llu (%.3f per "
            "object), directory requests %llu (%.3f per object)\n",
            run, objects, seconds, objects ? 1000.0 * seconds / static_cast<double>(objects) : 0.0,
            static_cast<unsigned long long>(requests.sent + requests.refreshes),
            objects ? static_cast<double>(requests.sent + requests.refreshes) /
                          static_cast<double>(objects)
                    : 0.0,
            static_cast<unsigned long long>(directory),
            objects ? static_cast<double>(directory) / static_cast<double>(objects) : 0.0);
    }
    // The totals come from the client's session after both runs, so accounts added twice would
    // show up here as a higher count. They are printed, not checked.
    std::printf("server accounts: %zu users, %zu groups\n", session.users.Count(),
                session.groups.Count());
    return 0;
}
