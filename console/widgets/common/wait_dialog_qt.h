#pragma once
// The wait dialog on screen: the program's title, a message, a bar and
// Cancel, modal over the whole program while the window behind keeps
// painting. Cancel (or Escape) sets the session's abortRequested and hides
// the dialog at the next update; the batch stops at its next item.

#include <memory>
#include <string_view>

#include "console/models/common/wait_dialog.h"

class QDialog;
class QLabel;
class QProgressBar;
class QWidget;

namespace cv {

struct ConsoleSession;

class QtWaitDialog final : public WaitDialog {
  public:
    QtWaitDialog(QWidget* mainWindow, ConsoleSession& session);
    ~QtWaitDialog() override;
    QtWaitDialog(const QtWaitDialog&) = delete;
    QtWaitDialog& operator=(const QtWaitDialog&) = delete;

    void Show() override;
    void Update(std::string_view text, int position, int max) noexcept override;
    void Hide() noexcept override;
    bool Cancelled() const noexcept override;

    // Where a question asked while the dialog is up goes, so that it is not
    // hidden behind the modal dialog: the dialog, or the main window.
    QWidget* PromptParent() const noexcept;
    // The dialog while it is up, for tests.
    QDialog* Dialog() const noexcept;
    QLabel* Message() const noexcept { return message_; }
    QProgressBar* Bar() const noexcept { return bar_; }

  private:
    class Window;

    QWidget* mainWindow_;
    ConsoleSession& session_;
    std::unique_ptr<Window> window_;
    QLabel* message_ = nullptr;
    QProgressBar* bar_ = nullptr;
    int depth_ = 0;
};

}  // namespace cv
