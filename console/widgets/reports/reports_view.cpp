/*
 * Implements the reports view, the checkable object list it shares with the report dialog, and the
 * helpers both use to refresh, open and report errors. The card number drives the view:
 * SetReportCard stores it, shows the kinds page or the objects page, and PopulateList fills that
 * page and sets title, status and buttons. CreateReport leads from a kind to its card. Generate
 * and Export then take the checked ids, have the session's lists read again when a host gives a
 * client, and write the file from the session. The ids have to be taken before that reading,
 * because it fills the list again with every row checked.
 */
#include "console/widgets/reports/reports_view.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/client/tls_transport.h"
#include "console/models/common/console_texts.h"
#include "console/models/reports/report_files.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/navigation_model.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/common/action_runner.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/status_notice.h"
#include "platform/exceptions.h"

namespace cv {
namespace {

// Holds the object's id as text in a ReportList row, but the section number in a row of the kinds
// list.
constexpr int kIdRole = Qt::UserRole;
// A number the column sorts by instead of its text.
constexpr int kSortRole = Qt::UserRole + 1;

// A row that can sort by a number kept beside the text shown.
class ReportItem final : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;

    // Compares by number only if both rows carry one for the sorted column, otherwise by text in
    // the user's locale. By number 900 comes before 10000; as text 10000 would come first.
    bool operator<(const QTreeWidgetItem& other) const override {
        // An item not yet in a tree has no sort column to ask for, so the first one is used.
        const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
        const QVariant mine = data(column, kSortRole);
        const QVariant theirs = other.data(column, kSortRole);
        if (mine.isValid() && theirs.isValid()) {
            return mine.toDouble() < theirs.toDouble();
        }
        return QString::localeAwareCompare(text(column), other.text(column)) < 0;
    }
};

}  // namespace

void ReadReportLists(ConsoleClient* client, ReportKind kind) {
    // The order matters: the null test has to come before the client is used. Returning here is no
    // error, and the caller goes on to write from the session as it stands.
    if (client == nullptr || !client->Transport().IsOpen() || !client->Session().loggedIn) {
        return;
    }
    // A kind whose bit is not in this mask is skipped silently, and the report uses the rows
    // already held for it.
    const ObjectKinds readable = ReadableKinds(client->Session());
    if ((readable & object_kind::kGroups) != 0) {
        // The users with them: the memberships are read from both.
        client->SendRefresh(nsGroups);
    }
    if (kind == ReportKind::Databases && (readable & object_kind::kDatabases) != 0) {
        client->SendRefresh(nsDatabases);
    }
}

void MakeReportsFolder(const std::filesystem::path& folder) {
    // A failure to make it shows when the report's file cannot be created.
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, and a folder that
    // already exists is no error.
    std::filesystem::create_directories(folder, ignored);
}

void OpenReportFile(QWidget* parent, const std::string& path) {
    // A desktop without a program for HTML leaves the file where it is;
    // the line names it so the person can take it from there.
    const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(QStr(path)));
    // The same flag picks the text and, negated, the last argument, which is also true for the
    // error notice in ShowReportError.
    ShowStatusNotice(parent, Tr(opened ? "rpWrittenOpened" : "rpWrittenNoOpener").arg(QStr(path)),
                     !opened);
}

void ShowReportError(QWidget* parent, const QString& message) {
    // The notice goes first because exec() blocks until the box is closed.
    ShowStatusNotice(parent, Tr("rpNotWritten").arg(message), true);
    // Created with no standard button so that the only one is the button added below, with its
    // caption from the console's texts.
    QMessageBox box(QMessageBox::Warning, Tr("rpError"), message, QMessageBox::NoButton, parent);
    box.addButton(Tr("rpClose"), QMessageBox::RejectRole);
    box.exec();
}

ReportList::ReportList(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("vtObjects"));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
}

void ReportList::Fill(const std::vector<ListColumn>& columns,
                      const std::vector<ReportObjectRow>& rows) {
    setUpdatesEnabled(false);
    // Sorting stays off while the rows are replaced. Turning it on again at the end sorts once, by
    // the column and order the header still shows, so the user's choice survives a refill.
    setSortingEnabled(false);
    clear();
    QStringList captions;
    for (const ListColumn& column : columns) {
        captions << QStr(column.caption);
    }
    setColumnCount(static_cast<int>(columns.size()));
    setHeaderLabels(captions);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        setColumnWidth(static_cast<int>(c), columns[c].width);
    }
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<int>(rows.size()));
    for (const ReportObjectRow& r : rows) {
        auto* item = new ReportItem();
        for (std::size_t c = 0; c < r.row.cells.size(); ++c) {
            item->setText(static_cast<int>(c), QStr(r.row.cells[c]));
        }
        // CheckedIds reads the id back from this role, so the id stays with its row however the
        // list is sorted.
        item->setData(0, kIdRole, QStr(r.row.id));
        // Setting a state is also what makes the check box appear; an item without one shows no
        // box.
        item->setCheckState(0, Qt::Checked);
        item->setIcon(0, ConsoleIcon(r.row.image));
        // The number of columns stands for the kind here. A third column given to another kind
        // would make its rows sort by size and time as well.
        if (columns.size() == 3) {
            // The databases: size and time by value.
            item->setData(1, kSortRole, static_cast<double>(r.size));
            item->setData(2, kSortRole, r.modified);
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        }
        items.push_back(item);
    }
    addTopLevelItems(items);
    setSortingEnabled(true);
    setUpdatesEnabled(true);
}

// Sorting moves the items themselves, so walking them by index gives the order shown. Only the
// check box counts, not the selection; with nothing checked the result is empty.
std::vector<std::string> ReportList::CheckedIds() const {
    std::vector<std::string> ids;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = topLevelItem(i);
        if (item->checkState(0) == Qt::Checked) {
            ids.push_back(StdStr(item->data(0, kIdRole).toString()));
        }
    }
    return ids;
}

void ReportList::SetAllChecked(bool checked) {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

// Turns each row on its own: with 3 of 5 rows checked, the other 2 are checked afterwards.
void ReportList::InvertChecks() {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}

// The host may be null; CreateReport then changes the card itself, and reports are written without
// reading the lists again.
ReportsView::ReportsView(ConsoleSession& session, ConsoleShell& shell, ActionHost* host,
                         QWidget* parent)
    : BaseListView(shell.sidePanelOpen, parent),
      session_(session),
      host_(host),
      reportsDir_(ReportsFolder()) {
    setObjectName(QStringLiteral("frmReports"));
    SetHelpKeyword(this, QStringLiteral("reports"));
    cards_ = new QStackedWidget(this);
    cards_->setObjectName(QStringLiteral("PageControl"));
    kinds_ = new QTreeWidget(cards_);
    kinds_->setObjectName(QStringLiteral("vtReports"));
    kinds_->setRootIsDecorated(false);
    kinds_->setUniformRowHeights(true);
    kinds_->setColumnCount(2);
    kinds_->setColumnWidth(0, 220);
    kinds_->setSortingEnabled(true);
    kinds_->sortByColumn(0, Qt::AscendingOrder);
    connect(kinds_, &QTreeWidget::itemDoubleClicked, this,
            [this] { RunAction(this, [this] { CreateReport(); }); });
    // The order of the two addWidget calls fixes the page numbers SetReportCard uses: 0 for the
    // kinds, 1 for the objects.
    cards_->addWidget(kinds_);
    objects_ = new ReportList(cards_);
    cards_->addWidget(objects_);
    CentreLayout()->addWidget(cards_, 1);

    // The key serves as icon name, object name and text key. RetranslateUi looks the caption up by
    // the object name, so changing that name changes the caption too.
    const auto action = [this](std::string_view key) {
        auto* a = new QAction(ToolbarIcon(key), QString(), this);
        a->setObjectName(QStr(key));
        AddSideAction(a);
        return a;
    };
    acCreateReport = action("rpCreateReport");
    acGenerate = action("rpGenerate");
    acSaveAs = action("rpExport");
    connect(acCreateReport, &QAction::triggered, this,
            [this] { RunAction(this, [this] { CreateReport(); }); });
    connect(acGenerate, &QAction::triggered, this, [this] {
        // Caught inside the slot, since an exception must not pass through Qt's signal call.
        // Generate raises when no kind is shown or the file cannot be written.
        try {
            OpenReportFile(this, Generate());
        } catch (const std::exception& e) {
            ShowReportError(this, QString::fromUtf8(e.what()));
        }
    });
    connect(acSaveAs, &QAction::triggered, this, [this] { AskExport(); });
    // Has to follow the creation of the lists and actions, which it uses. The class name states
    // that this version runs, as virtual calls do not reach a derived class from a constructor.
    ReportsView::RetranslateUi();
    SetReportCard(0);
}

void ReportsView::RetranslateUi() {
    kinds_->setHeaderLabels({Tr("rpColName"), Tr("rpColDescription")});
    for (QAction* action : {acCreateReport, acGenerate, acSaveAs}) {
        action->setText(Tr(StdStr(action->objectName())));
    }
    BaseListView::RetranslateUi();
    // The title and status are made from translated texts too, so they are set again by filling
    // the list.
    PopulateList();
}

void ReportsView::SetReportCard(int card) {
    // A number out of range, such as -1, falls back to the list of kinds.
    card_ = card >= 0 && card < kReportCardCount ? card : kReportListCard;
    // All the object cards share the second page; PopulateList gives it the columns and rows of
    // the kind.
    cards_->setCurrentIndex(card_ == kReportListCard ? 0 : 1);
    PopulateList();
}

// The list card has no kind, so calling this there raises. Generate and Export call it first,
// before anything is read or written.
ReportKind ReportsView::CurrentKind() const {
    const std::optional<ReportKind> kind = CardKind(card_);
    if (!kind) {
        throw Exception(ConsoleText("rpUndefined"));
    }
    return *kind;
}

QTreeView* ReportsView::GetListTree() {
    return card_ == kReportListCard ? static_cast<QTreeView*>(kinds_) : objects_;
}

void ReportsView::ClearList() {
    // Only the objects come from the session; the kinds are made without it and can stay.
    objects_->clear();
}

void ReportsView::PopulateList() {
    const std::optional<ReportKind> kind = CardKind(card_);
    const bool searching = !SearchTerm().empty();
    if (!kind) {
        kinds_->clear();
        for (const ReportListRow& row : ReportListRows()) {
            auto* item = new QTreeWidgetItem(kinds_, {QStr(row.name), QStr(row.description)});
            item->setIcon(0, ConsoleIcon(row.image));
            // CreateReport reads the section from here, so it does not depend on the translated
            // name or the sorted position.
            item->setData(0, kIdRole, row.section);
        }
        SetTitle(Tr("rpReports"), ConsoleIcon(111));
        SetStatus(QStr(
            ReportListStatus(static_cast<std::size_t>(kinds_->topLevelItemCount()), searching)));
        // Clearing the list dropped the current row, and CreateReport does nothing without one.
        if (kinds_->currentItem() == nullptr && kinds_->topLevelItemCount() > 0) {
            kinds_->setCurrentItem(kinds_->topLevelItem(0));
        }
    } else {
        // The rows are already narrowed by the search term, so an object that does not match it
        // cannot be checked or reported.
        const std::vector<ReportObjectRow> rows =
            ReportObjectRows(session_, *kind, ReportOrigin::View, SearchTerm());
        objects_->Fill(ReportColumns(*kind, ReportOrigin::View), rows);
        SetTitle(Tr(KindInfo(*kind).captionKey), ConsoleIcon(111));
        // Passes both the rows left by the search and the count of the kind in the session, so the
        // status can set one against the other.
        SetStatus(
            QStr(ReportObjectsStatus(*kind, rows.size(), KindCount(session_, *kind), searching)));
        if (objects_->currentItem() == nullptr && objects_->topLevelItemCount() > 0) {
            objects_->setCurrentItem(objects_->topLevelItem(0));
        }
    }
    UpdateButtons();
}

// Create report works only on the list card and the two writing actions only on an object card,
// where CurrentKind has a kind to return.
void ReportsView::UpdateButtons() {
    const bool list = card_ == kReportListCard;
    acCreateReport->setEnabled(list);
    acGenerate->setEnabled(!list);
    acSaveAs->setEnabled(!list);
    BaseListView::UpdateButtons();
}

void ReportsView::SelectAllEntries() {
    if (card_ == kReportListCard) {
        BaseListView::SelectAllEntries();
    } else {
        // The reports go by the check boxes, so selecting rows alone would not change what is
        // written.
        objects_->SetAllChecked(true);
    }
}

void ReportsView::SelectNoneEntries() {
    if (card_ == kReportListCard) {
        BaseListView::SelectNoneEntries();
    } else {
        objects_->SetAllChecked(false);
    }
}

void ReportsView::InvertSelection() {
    if (card_ == kReportListCard) {
        BaseListView::InvertSelection();
    } else {
        objects_->InvertChecks();
    }
}

void ReportsView::CreateReport() {
    const QTreeWidgetItem* item = kinds_->currentItem();
    // The current row outlives a change of card, so the card is tested as well.
    if (item == nullptr || card_ != kReportListCard) {
        return;
    }
    const int section = item->data(0, kIdRole).toInt();
    if (host_ != nullptr) {
        host_->OpenSection(section);
    }
    // Opening the section through the host may already have brought up the card; then it is not
    // filled a second time. Without a host this is the only change of card. The cv:: is needed
    // because the member ReportCard() hides the function of that name.
    if (card_ != cv::ReportCard(section)) {
        SetReportCard(cv::ReportCard(section));
    }
}

std::string ReportsView::Generate() {
    const ReportKind kind = CurrentKind();
    // Taken first: the lists read again fill the card anew.
    const std::vector<std::string> ids = objects_->CheckedIds();
    ReadReportLists(host_ != nullptr ? &host_->Client() : nullptr, kind);
    MakeReportsFolder(reportsDir_);
    // Used for the name and the contents alike, so both state the same moment.
    const TDateTime now = Now();
    const std::filesystem::path path = NewReportPath(reportsDir_, KindInfo(kind).filePrefix, now);
    WriteHtmlReport(path, kind, ReportOrigin::View, session_, ids, now);
    return path.string();
}

std::string ReportsView::Export(const std::string& chosen, bool csv) {
    const ReportKind kind = CurrentKind();
    const std::vector<std::string> ids = objects_->CheckedIds();
    ReadReportLists(host_ != nullptr ? &host_->Client() : nullptr, kind);
    // The path written may differ from the one chosen, so callers have to open the path returned.
    const std::filesystem::path path = ExportPath(chosen, csv);
    if (csv) {
        WriteCsvReport(path, kind, session_, ids, Now());
    } else {
        // Writes with the same origin as Generate, so both give the view's form of the HTML
        // report.
        WriteHtmlReport(path, kind, ReportOrigin::View, session_, ids, Now());
    }
    return path.string();
}

void ReportsView::AskExport() {
    const QString html = Tr("rpHtmlFiles") + QStringLiteral(" (*.html *.htm)");
    const QString csv = Tr("rpCsvFiles") + QStringLiteral(" (*.csv)");
    QString filter = html;
    // The last argument goes both ways: it preselects HTML and comes back as the filter the user
    // picked. Comparing it with the CSV string then decides the format, so both strings must be
    // the very ones passed here.
    const QString chosen = QFileDialog::getSaveFileName(this, Tr("rpExport"), QString(),
                                                        html + QStringLiteral(";;") + csv, &filter);
    // An empty name means the user cancelled, which is no error and shows nothing.
    if (chosen.isEmpty()) {
        return;
    }
    try {
        OpenReportFile(this, Export(StdStr(chosen), filter == csv));
    } catch (const std::exception& e) {
        ShowReportError(this, QString::fromUtf8(e.what()));
    }
}

}  // namespace cv
