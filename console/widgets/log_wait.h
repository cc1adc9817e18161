#pragma once
// Progress with a Cancel button for the audit log's long reads and writes:
// shown after a short pause, it lets the window's events run between steps.

#include <QString>
#include <chrono>
#include <memory>

#include "console/models/audit_log.h"

class QProgressDialog;
class QWidget;

namespace cv {

class LogWait final : public LogProgress {
  public:
    LogWait(QWidget* parent, const QString& text);
    ~LogWait() override;
    LogWait(const LogWait&) = delete;
    LogWait& operator=(const LogWait&) = delete;

    bool Step(std::uint64_t done, std::uint64_t total) override;

  private:
    std::unique_ptr<QProgressDialog> dialog_;
};

}  // namespace cv
