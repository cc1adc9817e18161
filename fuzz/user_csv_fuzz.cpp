// Feeds a file to the user import wizard's reader, against a directory with
// a few accounts and groups, as the wizard's first step reads it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/models/imports/user_csv.h"
#include "platform/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto* directory = [] {
        auto* d = new std::pair<cv::TCRVUserObjects, cv::TCRVGroupObjects>();
        for (const auto& [id, name] : {std::pair{"G1", "Sales team"}, {"G2", "IT"}, {"G3", "it"}}) {
            cv::TCRVGroupObject& group = d->second.Add();
            group.SetID(id);
            group.SetName(name);
        }
        cv::TCRVUserObject& admin = d->first.Add();
        admin.SetID("ADMIN");
        admin.SetName("admin");
        admin.SetServerRoles(cv::srSuperAdmin);
        cv::TCRVUserObject& user = d->first.Add();
        user.SetID("U1");
        user.SetName("jdoe");
        cv::TCRVUserObject& ceo = d->first.Add();
        ceo.SetID("U2");
        ceo.SetName("ceo");
        return d;
    }();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        std::vector<std::string> unknownColumns;
        const auto rows =
            cv::ReadUsersCsv(bytes, directory->first, directory->second, nullptr, &unknownColumns);
        for (const cv::UserCsvRow& row : rows) {
            (void)cv::UserImportDocument(row);
        }
    } catch (const cv::Exception&) {
        // The wizard shows the reason.
    }
    return 0;
}
