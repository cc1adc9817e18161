// Synchronising directory users and groups: for growing domains (users in
// groups of ten) a first run that creates every member and a second that
// refreshes them, against a real directory server over LDAPS. Prints time and directory requests
// per run and per object; the requests per object stay flat as the domain grows (linear, not
// quadratic).
//
//   bench_ad_sync [users...]      default: 1250 2500 5000

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/directory/ads_utils.h"
#include "common/directory/ldap_directory.h"
#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "server/store/ad_sync.h"
#include "support/ad_world.h"
#include "support/handler_test_env.h"
#include "support/test_slapd.h"

namespace {

using cv::test::AdWorld;

// User and system time of all threads of this process, as seconds: 1 s and 250,000 µs give 1.25.
// RUSAGE_SELF leaves out child processes.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What one run used, except for users, which is the number of accounts in the storage when the run
// ended.
struct RunFigures {
    double seconds;
    double cpuSeconds;
    std::uint64_t requests;
    std::size_t users;
};

// Takes the counters before and after one synchronisation and returns the differences, so the same
// connection can serve several runs in a row.
RunFigures Measure(cv::TADSynchronizer& sync, cv::Directory& directory,
                   cv::TCRVServerSettingsStorage& storage) {
    const auto before = directory.RoundTrips();
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    sync.SynchronizeAD(directory);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The elapsed time was fixed in the line above, so reading the other counters does not add to
    // it.
    return {took.count(), ProcessCpuSeconds() - cpuBefore, directory.RoundTrips() - before,
            storage.Users().Count()};
}

void Print(const char* where, unsigned users, unsigned groups, const char* run,
           const RunFigures& f) {
    // The divisor for the figures per object: 1250 users and 125 groups make 1375, so 2.75 s is
    // shown as 2.000 ms. RunSize passes at least one group, so it is never 0.
    const double objects = users + groups;
    std::printf(
        "%s users %5u groups %4u %-7s: %7.2f s (this process's CPU %.2f s), %7llu requests, "
        "%.2f requests/object, %.3f ms/object, %zu server users\n",
        where, users, groups, run, f.seconds, f.cpuSeconds,
        static_cast<unsigned long long>(f.requests), f.requests / objects,
        1000.0 * f.seconds / objects, f.users);
    // Flushed line by line, so that finished results show at once even when the output goes to a
    // pipe or file.
    std::fflush(stdout);
}

// Enters the groups in the server's storage by GUID alone, marked for synchronising; no users are
// added here. Group 3 gets the GUID made from 100003, and this numbering has to agree with the one
// AdWorld uses for its groups.
void LinkGroups(cv::TCRVServerSettingsStorage& storage, unsigned groups) {
    for (unsigned g = 0; g < groups; ++g) {
        auto group = std::make_shared<cv::TCRVGroupObject>();
        group->SetGUID(cv::OctetStringToHex(cv::test::AdTestGuid(100000 + g)));
        group->SetAdsSync(true);
        group->SetAuthMode(cv::amWindows);
        storage.Groups().Append(group);
    }
}

void RunSize(unsigned users) {
    // One group for ten users, and at least one: 1250 users give 125 groups, 5 users give 1.
    const unsigned groups = std::max(1u, users / 10);
    const AdWorld world = AdWorld::UsersInGroups(users, groups);
    cv::test::TestSlapd slapd(world.Ldif());
    // A size whose directory server is not ready is reported and passed over; main goes on with
    // the next size.
    if (!slapd.Ready()) {
        std::printf("slapd users %5u: not run: %s%s\n", users, slapd.Skip().c_str(),
                    slapd.Failure().c_str());
        return;
    }
    // A new environment for each size, so the first run finds no accounts left from a smaller
    // domain.
    cv::test::HandlerTestEnv env;
    LinkGroups(env.Storage(), groups);
    cv::LdapBindOptions options;
    options.host = "127.0.0.1";
    options.port = slapd.TlsPort();
    // The test server is reached through a single TLS port, which therefore serves as the global
    // catalogue port too.
    options.gcPort = slapd.TlsPort();
    options.useTls = true;
    options.caFile = slapd.CaFile();
    options.user = cv::test::TestSlapd::kReaderDn;
    options.password = cv::test::TestSlapd::kReaderPassword;
    cv::LdapDirectory directory(options);
    cv::TADSynchronizer sync(env.data);
    // The order matters: this run fills the storage that the refresh below then works on.
    Print("slapd", users, groups, "first", Measure(sync, directory, env.Storage()));
    Print("slapd", users, groups, "refresh", Measure(sync, directory, env.Storage()));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
    }
    if (sizes.empty()) {
        sizes = {1250, 2500, 5000};
    }
    for (const unsigned users : sizes) {
        RunSize(users);
    }
    return 0;
}
