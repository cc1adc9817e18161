#pragma once
// The "System log" action: the journal's lines of the server when it runs on
// this machine, read-only; where its log is when it runs elsewhere.

#include <QDialog>
#include <string_view>

#include "console/models/log/system_log.h"

class QLabel;
class QPlainTextEdit;

namespace cv {

class SystemLogDialog : public QDialog {
  public:
    // Reads the journal at once when the server is local.
    SystemLogDialog(const SystemLogPlace& place, QWidget* parent = nullptr);

    const QLabel* Header() const noexcept { return header_; }
    const QPlainTextEdit* Text() const noexcept { return text_; }

  private:
    void ReadJournal(const SystemLogPlace& place);

    QLabel* header_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
};

// For the server the console is connected to ("host:port").
void ShowSystemLog(QWidget* parent, std::string_view peer);

}  // namespace cv
