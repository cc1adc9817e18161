// The console's reports over a large model: 10,000 users, 1,000 groups (a
// third of them nested in another) and 2,000 databases with eight
// permissions each, every object chosen. Times each report as the view
// writes it and reads the process's peak resident memory after it. Prints
// "metric: ours X, peer Y, ratio Z" rows, the peer being the 2 s a report
// may take before the console feels stuck.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/users.h"
#include "console/client/console_session.h"
#include "console/models/reports/report_writers.h"
#include "platform/datetime.h"

namespace {

using Clock = std::chrono::steady_clock;
// Builds a console session in memory, then writes six reports from it to a temporary folder and
// prints the time, file size and memory for each. Objects refer to each other by ids computed from
// a kind letter and a number, so the links need no lookup. The id lists collected from the session
// select what a report covers. The memory figure is a process-wide maximum, so the model must be
// loaded before the first reading, and the order of the reports affects the later figures.
constexpr double kBudgetMs = 2000.0;
constexpr int kUsers = 10000;
constexpr int kGroups = 1000;
constexpr int kDatabases = 2000;

// Id('G', 42) gives G0000042-0000-4000-8000-000000000000: 36 characters, which fit the buffer with
// the closing null.
std::string Id(char kind, int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%c%07d-0000-4000-8000-000000000000", kind, n);
    return text;
}

void FillModel(cv::ConsoleSession& session) {
    for (int g = 0; g < kGroups; ++g) {
        cv::TCRVGroupObject& group = session.groups.Add();
        group.SetID(Id('G', g));
        group.SetName("group " + std::to_string(g));
        group.SetDescription("Group number " + std::to_string(g));
        group.SetDisabled(g % 97 == 0);
        // Group 1 goes into group 0, group 4 into group 3: the parent's number is a multiple of 3
        // and so never nested itself, which keeps the nesting one level deep.
        if (g % 3 == 1) {
            group.MemberOfGroups() = {Id('G', g - 1)};
        }
    }
    for (int u = 0; u < kUsers; ++u) {
        cv::TCRVUserObject& user = session.users.Add();
        user.SetID(Id('U', u));
        user.SetName("user" + std::to_string(u));
        user.SetFullName("Person <" + std::to_string(u) + "> & Co");
        user.SetEmail("user" + std::to_string(u) + "@corp.example");
        user.SetDisabled(u % 13 == 0);
        // User 1 joins groups 1 and 10. The two never coincide, because they differ by 6u + 3,
        // which is odd, while kGroups is even.
        user.MemberOfGroups() = {Id('G', u % kGroups), Id('G', (u * 7 + 3) % kGroups)};
    }
    for (int d = 0; d < kDatabases; ++d) {
        cv::TCRVFileObject& database = session.databases.Add();
        database.SetID(Id('D', d));
        database.SetName("database " + std::to_string(d));
        database.SetSize(1024L * (d + 1));
        for (int p = 0; p < 8; ++p) {
            cv::TCRVAccessRights& right = database.AccessUsers().Add();
            // Half the permissions name groups, half users.
            right.UserID =
                p % 2 == 0 ? Id('G', (d * 5 + p) % kGroups) : Id('U', (d * 11 + p) % kUsers);
            // Bit 0x2 is set for p 0, 3 and 6; for p 4 the bit 0x200 is in both Attr and AttrDeny.
            right.Attr = 0x2000 | 0x1 | (p % 3 == 0 ? 0x2 : 0) | 0x200;
            right.AttrDeny = p == 4 ? 0x200 : 0;
        }
    }
}

// ru_maxrss is a high-water mark, in kilobytes on Linux: memory given back does not lower it.
long PeakKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main() {
    cv::ConsoleSession session;
    FillModel(session);
    // Read before the id lists are built, so their memory counts as growth over the model.
    const long modelKb = PeakKb();
    std::vector<std::string> databases;
    std::vector<std::string> users;
    std::vector<std::string> groups;
    for (const cv::TCRVFileObject& d : session.databases) {
        databases.push_back(d.ID());
    }
    for (const cv::TCRVUserObject& u : session.users) {
        users.push_back(u.ID());
    }
    for (const cv::TCRVGroupObject& g : session.groups) {
        groups.push_back(g.ID());
    }
    // The process id keeps the folders of two simultaneous runs apart.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cv_reports_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::printf("model: %d users, %d groups, %d databases; peak %ld KB after loading\n", kUsers,
                kGroups, kDatabases, modelKb);

    const struct {
        const char* name;
        cv::ReportKind kind;
        bool csv;
        const std::vector<std::string>* ids;
    } reports[] = {
        {"databases html", cv::ReportKind::Databases, false, &databases},
        {"databases csv", cv::ReportKind::Databases, true, &databases},
        {"users html", cv::ReportKind::Users, false, &users},
        {"users csv", cv::ReportKind::Users, true, &users},
        {"groups html", cv::ReportKind::Groups, false, &groups},
        {"members html", cv::ReportKind::Members, false, &groups},
    };
    for (const auto& r : reports) {
        const std::filesystem::path path =
            folder / (std::string(r.name) + (r.csv ? ".csv" : ".html"));
        const auto start = Clock::now();
        if (r.csv) {
            cv::WriteCsvReport(path, r.kind, session, *r.ids, cv::Now());
        } else {
            cv::WriteHtmlReport(path, r.kind, cv::ReportOrigin::View, session, *r.ids, cv::Now());
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The peak carries over: a report that needs less than an earlier one shows the same
        // growth, so only a rise from one row to the next belongs to the report itself.
        std::printf(
            "%s report: ours %.1f ms, peer %.1f ms, ratio %.3f (file %.1f MB, peak %ld KB, "
            "%+ld KB over the model)\n",
            r.name, ms, kBudgetMs, ms / kBudgetMs,
            static_cast<double>(std::filesystem::file_size(path)) / 1e6, PeakKb(),
            PeakKb() - modelKb);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
