/*
 * Answers a backup service with default options, no database, an empty audit log path and one
 * folder for both storage and data, and drops its alerts.
 */
#pragma once
// Backup sources for tests that need a backup service but make no backups.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/datetime.h"
#include "server/store/backup.h"

namespace cv::test {

class NoBackups final : public TBackupSources {
  public:
    explicit NoBackups(std::filesystem::path folder) : folder_(std::move(folder)) {}

    TBackupOptions Options() const override { return {}; }
    std::filesystem::path StorageFolder() const override { return folder_; }
    // Null for whatever name is asked, so a lookup never yields a database to copy.
    std::shared_ptr<TCRVFileObject> FindDatabase(std::string_view) const override { return {}; }
    std::filesystem::path DataFolder() const override { return folder_; }
    std::filesystem::path AuditLogFile() const override { return {}; }
    void BackupAlert(const std::string&) override {}
    TDateTime LocalNow() const override { return Now(); }

  private:
    // Being const, it also rules out assigning one object to another.
    const std::filesystem::path folder_;
};

}  // namespace cv::test
