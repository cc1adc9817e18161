// The console's import of a user file: 1,000 rows (or the count given),
// each a new account with its password, read as the import wizard reads the
// file against the accounts the console lists, then sent one request at a
// time as the wizard sends them (rqAddUser with the account's document) to a
// server program that holds 100,000 accounts (or the count given). Measured:
// the wall time of the whole import and the server's CPU per row; the goal
// is under 60 s of wall time.
//
//   bench_csv_import [--accounts=100000] [--rows=1000]
//                    [--server-cpus=2-3] [--client-cpus=0-1]

#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/durable_stores.h"
#include "common/model/groups.h"
#include "common/model/users.h"
#include "console/models/imports/user_csv.h"

namespace {

// The file an administrator would bring: every column the wizard reads,
// a password for each new account.
std::string ImportFile(int rows) {
    std::string text;
    for (std::size_t i = 0; i < cv::kUserCsvColumnCount; ++i) {
        text += cv::kUserCsvColumns[i];
        text += i + 1 < cv::kUserCsvColumnCount ? ";" : "\r\n";
    }
    for (int i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        // name;uuid;objectid;disabled;mustChangePass;cannotChangePass;
        // description;password;email;fullName;mobile;department;memberOf;
        // authMode;dn;upn;serverRoles;twoFactorMode
        text += "imported" + n + ";;;0;1;0;Imported from the file;Imported-Pass-" + n +
                "!;imported" + n + "@bench.example;Imported " + n + ";;Sales;;1;;imported" + n +
                "@bench.example;0;0\r\n";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace cv::bench;
    const int rows = IntsFlag(argc, argv, "rows", {1000}).front();
    // The accounts the console lists, against which the wizard matches the
    // file's names.
    const int accounts = BulkAddAccounts(argc, argv);
    cv::TCRVUserObjects listed;
    for (int i = 0; i < accounts; ++i) {
        listed.Add().SetName("user" + std::to_string(i));
    }
    const cv::TCRVGroupObjects groups;
    const std::string file = ImportFile(rows);
    return RunBulkAdd(
        argc, argv, {}, {"CSV import", "rows imported", "row"}, [&](StoreServer& server) {
            std::vector<cv::UserCsvRow> read = cv::ReadUsersCsv(file, listed, groups);
            int added = 0;
            for (const cv::UserCsvRow& row : read) {
                if (row.exists) {
                    throw std::runtime_error("row " + std::to_string(row.line) +
                                             " names an account the server has");
                }
                const std::string document = cv::UserImportDocument(row);
                const cv::TCSDataPacket reply = server.Changer(0).Exchange(
                    cv::test::RequestPacket(cv::rqAddUser, row.user->Name(), document));
                if (reply.dwResult != cv::rcOK) {
                    throw std::runtime_error("row " + std::to_string(row.line) +
                                             " refused: " + reply.GetText());
                }
                ++added;
            }
            return added;
        });
}
