// Feeds a file to the user import wizard's reader, against a directory with
// a few accounts and groups, as the wizard's first step reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/models/imports/user_csv.h"
#include "platform/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto* directory = [] {
        auto* d = new std::pair<cv::TCRVUserObjects, cv::TCRVGroupObjects>();
        cv::TCRVGroupObject& group = d->second.Add();
        group.SetID("G1");
        group.SetName("Sales team");
        cv::TCRVUserObject& admin = d->first.Add();
        admin.SetID("ADMIN");
        admin.SetName("admin");
        admin.SetServerRoles(cv::srSuperAdmin);
        cv::TCRVUserObject& user = d->first.Add();
        user.SetID("U1");
        user.SetName("jdoe");
        return d;
    }();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto rows = cv::ReadUsersCsv(bytes, directory->first, directory->second);
        for (const cv::UserCsvRow& row : rows) {
            (void)cv::UserImportDocument(row);
        }
    } catch (const cv::Exception&) {
        // The wizard shows the reason.
    }
    return 0;
}
