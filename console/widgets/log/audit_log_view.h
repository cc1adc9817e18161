#pragma once
// The audit log view: the server's log file read into a list of twelve
// columns, narrowed by the search box or the advanced filter, sorted by a
// header click, with the columns chosen from the header's menu; opening
// another file and exporting every row as CSV or XML. Reading and exporting
// a large log show progress with a Cancel button and keep the window alive.

#include <QDialog>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "console/models/log/audit_log_view.h"
#include "console/widgets/common/base_list_view.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QTreeView;

namespace cv {

struct ConsoleShell;

class ActionHost;
enum class MainAction : int;

struct ConsoleSession;
class LogTableModel;

class AuditLogView : public BaseListView {
  public:
    AuditLogView(ConsoleSession& session, ConsoleShell& shell, QWidget* parent = nullptr);
    ~AuditLogView() override;

    void UpdateButtons() override;
    void ClearList() override;
    QTreeView* GetListTree() override { return tree_; }
    // Reads the server's log again; a change of the search text only filters.
    void PopulateList() override;

    // Loads a file into the list; the status line says why when it cannot.
    void LoadSysLog2(const std::filesystem::path& path);
    // Reads the loaded file again when it changed since it was read, without
    // a wait box, keeping the selected line and the place in the list; a
    // read that fails leaves the list as it is (the next refresh says why).
    // For the re-reads nobody asked for: the window's follow timer, the
    // window or the view shown again.
    void FollowFile();
    void ApplyFilter();
    // Writes every row; the file type follows the name's extension.
    void ExportLog(const std::filesystem::path& path);

    // What the window's open, export and filter actions run.
    void OpenLog();
    void ExportLogAction();
    void FilterLog();

    const LogRows& Rows() const noexcept { return rows_; }
    LogRows& Rows() noexcept { return rows_; }
    // Export needs rows; the filter's check mark shows whether it is on.
    ShownView Shown() const override;
    // Sets the view's own captions in the console's language.
    void RetranslateUi() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void HeaderMenu(const QPoint& at);
    void SortBy(int column);
    void ChangeRows(const std::function<void()>& change);

    ConsoleSession& session_;
    LogRows rows_;
    std::filesystem::path loadedPath_;
    // The loaded file's size and time when it was read.
    std::uintmax_t loadedSize_ = 0;
    std::filesystem::file_time_type loadedTime_{};
    bool loaded_ = false;
    // Whether the status line counts the rows or warns about the file.
    enum class StatusKind { Count, Warning };
    StatusKind statusKind_ = StatusKind::Count;
    // A read or an export runs (its progress lets events run meanwhile).
    bool busy_ = false;
    LogTableModel* model_ = nullptr;
    QTreeView* tree_ = nullptr;
};

// The advanced filter's dialog.
class LogFilterDialog : public QDialog {
  public:
    explicit LogFilterDialog(const LogFilterSettings& settings, QWidget* parent = nullptr);
    LogFilterSettings Settings() const;

    QCheckBox* ActiveSwitch() const noexcept { return chkActive_; }
    QWidget* FilterPanel() const noexcept { return pnlFilter_; }

  private:
    // Sets every caption in the console's language.
    void RetranslateUi();

    QLabel* lblTitle_ = nullptr;
    QFormLayout* form_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QCheckBox* chkActive_ = nullptr;
    QWidget* pnlFilter_ = nullptr;
    QComboBox* cbType_ = nullptr;
    QCheckBox* chkBefore_ = nullptr;
    QDateEdit* dtBefore_ = nullptr;
    QCheckBox* chkAfter_ = nullptr;
    QDateEdit* dtAfter_ = nullptr;
    QLineEdit* edtUserName_ = nullptr;
    QLineEdit* edtAddress_ = nullptr;
    QLineEdit* edtDatabase_ = nullptr;
    QLineEdit* edtObject_ = nullptr;
    QLineEdit* edtCategory_ = nullptr;
    QLineEdit* edtTags_ = nullptr;
};

// The system log, which this console does not show yet, and the audit log
// view's open, export and filter.
void RunLogAction(ActionHost& host, MainAction action);

}  // namespace cv
