// The mirror's cost of receiving one object as its list grows: a principal's
// pushes of 2,000 files into one database folder, handled as the mirror's
// request handler does (file written safely, list entry taken, the list
// written in batches). Each row gives the median time per object over a
// window of 100 objects; the comparison row puts the last window (1,901 to
// 2,000 listed) against the first (1 to 100):
// "metric: ours X, peer Y, ratio Z"; a flat cost gives a ratio near 1.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "server/core/server_settings.h"
#include "server/handlers/handler_kit.h"
#include "server/handlers/mirror_handlers.h"
#include "server/handlers/sign_in_factors.h"
#include "server/handlers/signin.h"
#include "server/store/backup.h"
#include "server/store/commit/request_commit.h"
#include "server/store/mirror_link.h"
#include "server/store/server_data.h"
#include "server/store/server_timers.h"
#include "support/handler_test_env.h"
#include "support/no_backups.h"
#include "support/sign_in_stand_ins.h"

namespace cv {
namespace {

constexpr int kObjects = 2000;
constexpr int kWindow = 100;
constexpr std::size_t kFileSize = 4096;

// The mirror's handlers over the tests' handler environment.
struct MirrorServer {
    test::HandlerTestEnv env;
    test::RefusingIdentityConnectors connectors;
    TSignInFactors factors{env.env, connectors};
    test::NoDatabaseDownload download;
    TSignIn signIn{env.env, factors, download};
    HandlerKit kit{env.env};
    test::NoBackups noBackups{env.folder.Path()};
    TBackupService backups{noBackups, env.log, env.texts};
    ServerTimers timers{env.settings,  env.data, env.connections, backups,
                        env.ipChecker, env.log,  env.clock};
    TMirrorLink link{env.settings, env.data, env.texts, env.log, env.state};
    MirrorHandlers handlers{env.env, kit, signIn, link, timers};

    MirrorServer() {
        env.settings.MirrorRole = kMirroringMirror;
        env.settings.StorageDir = env.folder.Path() / "DB";
        env.data.LoadSyncContainer();
    }
};

double Median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace
}  // namespace cv

int main() {
    cv::MirrorServer mirror;
    const std::vector<std::uint8_t> content(cv::kFileSize, 0x5A);
    std::vector<double> micros;
    for (int i = 0; i < cv::kObjects; ++i) {
        const std::string entry = R"({"name":"Bench.dbp\\file)" + std::to_string(i) +
                                  R"(.bin","modified":"46000,5","action":"0","type":"2"})";
        const auto start = std::chrono::steady_clock::now();
        // As the kit answers it: the request's commit made durable.
        cv::RequestCommit commit;
        mirror.handlers.ReceiveMirrorObject(entry, content, commit);
        commit.Commit(mirror.env.data);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    const auto window = [&](int last) {
        return cv::Median(
            std::vector<double>(micros.begin() + (last - cv::kWindow), micros.begin() + last));
    };
    for (const int last : {cv::kWindow, 500, 1000, 1500, cv::kObjects}) {
        std::printf("mirror receive, objects %4d to %4d listed: %8.1f us per object\n",
                    last - cv::kWindow + 1, last, window(last));
    }
    const double first = window(cv::kWindow);
    const double last = window(cv::kObjects);
    std::printf(
        "metric: ours %.1f us per object at 2,000 listed, peer %.1f us at 1 to 100, "
        "ratio %.2f\n",
        last, first, last / first);
    return 0;
}
