#include "support/settings_on_disk.h"

#include <stdexcept>
#include <string>

#include "common/model/server_settings_storage.h"
#include "platform/exceptions.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/commit/settings_file.h"
#include "server/store/commit/store_journal.h"
#include "support/temp_folder.h"

namespace cv::test {

namespace {

// Read from copies, never from the server's own files, which it may be
// writing meanwhile.
std::string CopyOf(const std::filesystem::path& file, const std::filesystem::path& to) {
    std::error_code ec;
    const std::string bytes = std::filesystem::exists(file, ec) ? ReadTextFile(file) : "";
    if (!bytes.empty()) {
        WriteTextFile(to, bytes);
    }
    return bytes;
}

}  // namespace

std::shared_ptr<TCRVServerSettingsStorage> SettingsOnDisk(const std::filesystem::path& dataFolder) {
    const std::filesystem::path file = dataFolder / "crv_srv.cfg";
    // A fold between the reads of the file and of its journal makes the
    // journal read continue another file: read both again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const TempFolder copies;
        const std::filesystem::path copy = copies.Path() / "crv_srv.cfg";
        const std::string bytes = CopyOf(file, copy);
        CopyOf(StoreJournal::PathFor(file), StoreJournal::PathFor(copy));
        auto onDisk = std::make_shared<TCRVServerSettingsStorage>();
        onDisk->LoadFromFile(copy);
        const std::string digest =
            Sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        StoreJournal journal(StoreJournal::PathFor(copy));
        StoreJournal::Opened opened;
        try {
            opened =
                journal.Open({reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size()},
                             onDisk->FileKey());
        } catch (const EJournalOfOtherFile&) {
            continue;
        }
        for (const SecureBytes& record : opened.records) {
            SettingsChanges::Apply(*onDisk, record);
        }
        return onDisk;
    }
    throw Exception("The settings file and its journal kept changing while they were read.");
}

}  // namespace cv::test
