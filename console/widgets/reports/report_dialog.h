#pragma once
// The report generator dialog: the databases, users or groups of the model
// with a check box each and a filter; Generate writes the HTML report of the
// checked rows to the Reports folder and opens it, Save as writes it where
// the user chooses.

#include <QDialog>
#include <filesystem>
#include <string>

#include "console/models/reports/report_writers.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace cv {

class ActionHost;
enum class MainAction : int;

class ConsoleClient;
struct ConsoleSession;
class ReportList;

class ReportDialog final : public QDialog {
  public:
    ReportDialog(const ConsoleSession& session, ReportKind kind, QWidget* parent = nullptr);

    // Fills the list again from the filter; every row is checked.
    void Refill();
    // The file written (the Reports folder) or the path as chosen.
    std::string Generate();
    std::string SaveAs(const std::string& path);

    // The connection the lists are read again through before a report is
    // written; none writes what the session holds.
    void SetClient(ConsoleClient* client) noexcept { client_ = client; }
    // Where Generate writes; the Reports folder of the settings at first.
    void SetReportsFolder(std::filesystem::path folder) { reportsDir_ = std::move(folder); }

    ReportList* List() const noexcept { return list_; }
    QLineEdit* FilterEdit() const noexcept { return filter_; }
    QCheckBox* CheckAll() const noexcept { return checkAll_; }
    QPushButton* GenerateButton() const noexcept { return btnGenerate_; }

  private:
    void RunReport(bool chooseFile);

    const ConsoleSession& session_;
    ReportKind kind_;
    ConsoleClient* client_ = nullptr;
    ReportList* list_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QCheckBox* checkAll_ = nullptr;
    QTimer* timer_ = nullptr;
    QPushButton* btnGenerate_ = nullptr;
    std::filesystem::path reportsDir_;
};

// Opens the dialog modally for the kind (databases, users or groups).
void ShowReportDialog(QWidget* parent, const ConsoleSession& session, ReportKind kind,
                      ConsoleClient* client = nullptr);

// The users', groups' or databases' report.
void RunReportAction(ActionHost& host, MainAction action);

}  // namespace cv
