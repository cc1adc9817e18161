#include "support/settings_on_disk.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "server/store/settings_changes.h"
#include "server/store/settings_file.h"
#include "server/store/store_journal.h"

namespace cv::test {

std::shared_ptr<TCRVServerSettingsStorage> SettingsOnDisk(const std::filesystem::path& dataFolder) {
    const std::filesystem::path file = dataFolder / "crv_srv.cfg";
    auto onDisk = std::make_shared<TCRVServerSettingsStorage>();
    onDisk->LoadFromFile(file);
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const std::string digest = Sha256Hex(bytes);
    StoreJournal journal(StoreJournal::PathFor(file));
    const auto opened = journal.Open(
        {reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size()}, onDisk->FileKey());
    for (const SecureBytes& record : opened.records) {
        SettingsChanges::Apply(*onDisk, record);
    }
    return onDisk;
}

}  // namespace cv::test
