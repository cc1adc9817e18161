#include "support/journal_faults.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/safe_write.h"

namespace cv::test {
namespace {

// The fault hook is a plain function: what it needs lives here, one at a time.
std::string folder;
std::atomic<bool> settingsWritten{false};

int Fault(const std::filesystem::path& target) noexcept {
    if (target.filename() == "crv_srv.cfg") {
        settingsWritten = true;
    } else if (settingsWritten && target.parent_path().filename() == folder &&
               IsStoreJournalName(target.filename().string())) {
        return ENOSPC;
    }
    return 0;
}

}  // namespace

JournalFullAfterSettings::JournalFullAfterSettings(std::string databaseFolder) {
    folder = std::move(databaseFolder);
    settingsWritten = false;
    SetSafeWriteFault(Fault);
}

JournalFullAfterSettings::~JournalFullAfterSettings() {
    SetSafeWriteFault(nullptr);
}

bool JournalFullAfterSettings::SettingsWritten() const noexcept {
    return settingsWritten;
}

}  // namespace cv::test
