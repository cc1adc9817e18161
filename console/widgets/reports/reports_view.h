#pragma once
// The reports view: a card listing the report kinds, and per kind a card
// listing its objects with a check box each; Generate writes the report of
// the checked rows to the Reports folder and opens it, Export report writes
// it as HTML or CSV where the user chooses. The report generator dialog
// shares the checked list.

#include <filesystem>
#include <string>
#include <vector>

#include <QTreeWidget>

#include "console/models/reports/reports_view_model.h"
#include "console/widgets/common/base_list_view.h"

class QAction;
class QStackedWidget;

namespace cv {

struct ConsoleShell;

class ConsoleClient;
struct ConsoleSession;
class ActionHost;

// A list of objects with a check box per row, sortable by any column (the
// databases' size and time by value).
class ReportList final : public QTreeWidget {
  public:
    explicit ReportList(QWidget* parent = nullptr);
    // Replaces the columns and rows; every row is checked.
    void Fill(const std::vector<ListColumn>& columns, const std::vector<ReportObjectRow>& rows);
    // The ids of the checked rows in the order shown.
    std::vector<std::string> CheckedIds() const;
    void SetAllChecked(bool checked);
    void InvertChecks();
};

class ReportsView final : public BaseListView {
  public:
    ReportsView(ConsoleSession& session, ConsoleShell& shell, ActionHost* host,
                QWidget* parent = nullptr);

    // 0 the report kinds, 1 databases, 2 users, 3 groups, 4 members.
    void SetReportCard(int card);
    int ReportCard() const noexcept { return card_; }

    void UpdateButtons() override;
    QTreeView* GetListTree() override;
    void PopulateList() override;
    ShownView Shown() const override { return {ConsoleView::Reports}; }
    void ClearList() override;
    void RetranslateUi() override;

    // On an object card the selection actions set the check boxes.
    void SelectAllEntries() override;
    void SelectNoneEntries() override;
    void InvertSelection() override;

    // The view's actions: Create report opens the card of the selected kind;
    // Generate and Export report write the checked rows' report.
    void CreateReport();
    // The file written; raises Exception on an unknown card.
    std::string Generate();
    std::string Export(const std::string& chosen, bool csv);

    // Where Generate writes; the Reports folder of the settings at first.
    void SetReportsFolder(std::filesystem::path folder) { reportsDir_ = std::move(folder); }

    QTreeWidget* KindsList() const noexcept { return kinds_; }
    ReportList* ObjectsList() const noexcept { return objects_; }
    QAction* acCreateReport = nullptr;
    QAction* acGenerate = nullptr;
    QAction* acSaveAs = nullptr;

  private:
    void AskExport();
    ReportKind CurrentKind() const;

    ConsoleSession& session_;
    ActionHost* host_;
    QStackedWidget* cards_ = nullptr;
    QTreeWidget* kinds_ = nullptr;
    ReportList* objects_ = nullptr;
    int card_ = 0;
    std::filesystem::path reportsDir_;
};

// Shows a written report in the desktop's program for it, and says in the
// status line where it was written and whether a program opened it.
void OpenReportFile(QWidget* parent, const std::string& path);
// Reads the lists the report of the kind states (accounts with their
// memberships, and the databases for theirs) again from the server, so that
// the report states them as they are when it is made, whatever another
// console changed meanwhile. Nothing without a connection: an offline
// console writes what it holds.
void ReadReportLists(ConsoleClient* client, ReportKind kind);
// Makes the folder reports are generated in.
void MakeReportsFolder(const std::filesystem::path& folder);
// The box a report that could not be written or opened shows; the status
// line says it too.
void ShowReportError(QWidget* parent, const QString& message);

}  // namespace cv
