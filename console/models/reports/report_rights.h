#pragma once
// The rights the reports show of a user or group on a database, as the rights
// engine computes them for the server (the default policy applied, a disabled
// account or group holding none), so a report says what the server applies.
// The permissions are indexed once per report, so that a report over
// thousands of databases and accounts asks the engine only about the
// accounts a permission can reach.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/datetime.h"

namespace cv {

struct ConsoleSession;
class TCrvAdObject;
class TCRVFileObject;

class ReportRights {
  public:
    // Permissions count when they are active at now.
    ReportRights(const ConsoleSession& session, TDateTime now);
    ~ReportRights();
    ReportRights(const ReportRights&) = delete;
    ReportRights& operator=(const ReportRights&) = delete;

    struct Listed {
        const TCrvAdObject* principal;
        std::uint32_t rights;
    };
    // The groups, then the users, in the model's order, that may open the
    // database, with their rights.
    std::vector<Listed> MayOpen(const TCRVFileObject& database) const;

    struct Assigned {
        const TCRVFileObject* database;
        std::uint32_t rights;
    };
    // The databases of the model the principal may open, in the model's order.
    std::vector<Assigned> AssignedDatabases(const TCrvAdObject& principal) const;

  private:
    struct Index;
    const ConsoleSession& session_;
    TDateTime now_;
    std::unique_ptr<Index> index_;
};

}  // namespace cv
