/*
 * Shows a log file as a sortable, searchable table, exports it and edits the filter laid over it.
 * AuditLogView owns the rows and LogTableModel reads them by reference, so changes to loaded rows
 * run inside a model reset. Showing the view loads the session's log file the first time and later
 * rereads it if its size or time changed. A load passes through ApplyFilter, which writes the row
 * count to the status line, so warnings are set after it. The filter dialog's settings last for
 * the process and replace the search while active. RunLogAction maps commands to these methods.
 */
#include "console/widgets/log/audit_log_view.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/wait_dialog.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/common/action_runner.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/list_place.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/wait_dialog_qt.h"
#include "console/widgets/log/system_log_dialog.h"
#include "platform/datetime.h"

namespace cv {

// The rows of LogRows as the tree shows them.
class LogTableModel : public QAbstractTableModel {
  public:
    LogTableModel(LogRows& rows, QObject* parent) : QAbstractTableModel(parent), rows_(rows) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        // A valid parent is a cell of the flat table and has no children; without this test the
        // tree view would take each row to have rows beneath it.
        return parent.isValid() ? 0 : static_cast<int>(rows_.ShownCount());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : kLogColumnCount;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows_.ShownCount()) {
            return {};
        }
        const TLogEntry& row = rows_.Shown(static_cast<std::size_t>(index.row()));
        switch (role) {
            case Qt::DisplayRole:
                // Values from the log are plain text, never markup.
                return QStr(LogCellText(row, index.column()));
            case Qt::DecorationRole:
                return index.column() == lcSeverity ? SeverityIcon(row.Severity) : QVariant();
            case Qt::ForegroundRole:
                return row.Severity == 1 ? QVariant(QColor(Qt::red)) : QVariant();
            case Qt::BackgroundRole:
                // Every second row is tinted: rows 1, 3 and 5, counted from 0 on screen, whatever
                // their number in the file.
                return index.row() % 2 == 1 ? QVariant(QColor(238, 239, 255)) : QVariant();
            case Qt::TextAlignmentRole:
                return index.column() == lcEventId ? QVariant(Qt::AlignCenter) : QVariant();
            default:
                return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            section >= kLogColumnCount) {
            return {};
        }
        return Tr(kLogColumns[section].caption);
    }
    // Runs a change of the rows inside a model reset, so that the tree drops its indexes before
    // they stop matching. The reset also clears the selection and the current row, which callers
    // set again if they want them.
    void Change(const std::function<void()>& change) {
        beginResetModel();
        change();
        endResetModel();
    }

  private:
    static QVariant SeverityIcon(int severity) {
        const QStyle* style = QApplication::style();
        // 0 to 3 share the error icon, 4 is the warning and 7 has its own; what is left, 5 and 6
        // included, gets the information icon. The style's icon stands in when the icon theme has
        // none.
        switch (severity) {
            case 0:
            case 1:
            case 2:
            case 3:
                return QIcon::fromTheme(QStringLiteral("dialog-error"),
                                        style->standardIcon(QStyle::SP_MessageBoxCritical));
            case 4:
                return QIcon::fromTheme(QStringLiteral("dialog-warning"),
                                        style->standardIcon(QStyle::SP_MessageBoxWarning));
            case 7:
                return QIcon::fromTheme(QStringLiteral("system-run"),
                                        style->standardIcon(QStyle::SP_FileDialogInfoView));
            default:
                return QIcon::fromTheme(QStringLiteral("dialog-information"),
                                        style->standardIcon(QStyle::SP_MessageBoxInformation));
        }
    }

    LogRows& rows_;
};

namespace {

// The filter's settings for the console's run.
LogFilterSettings& StoredLogFilter() {
    // One object for the process, returned by reference: what FilterLog stores here is what the
    // next AuditLogView starts with.
    static LogFilterSettings settings;
    return settings;
}

// Marks the view as busy for a scope and clears the mark on leaving it, by an exception too. It
// sets false and does not restore an earlier value, so two flags on one bool must not be nested.
class LogBusyFlag {
  public:
    explicit LogBusyFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~LogBusyFlag() { flag_ = false; }
    LogBusyFlag(const LogBusyFlag&) = delete;
    LogBusyFlag& operator=(const LogBusyFlag&) = delete;

  private:
    bool& flag_;
};

}  // namespace

AuditLogView::AuditLogView(ConsoleSession& session, ConsoleShell& shell, QWidget* parent)
    : BaseListView(shell.sidePanelOpen, parent), session_(session) {
    setObjectName(QStringLiteral("frmLog"));
    model_ = new LogTableModel(rows_, this);
    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("vtLog"));
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setModel(model_);
    tree_->header()->setSectionsClickable(true);
    tree_->header()->setSortIndicatorShown(true);
    // This just draws the arrow. Sorting is not enabled on the tree, so the order comes from
    // rows_, through SortBy.
    tree_->header()->setSortIndicator(lcDateTime, Qt::AscendingOrder);
    tree_->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    for (int column = 0; column < kLogColumnCount; ++column) {
        tree_->setColumnWidth(column, kLogColumns[column].width);
    }
    CentreLayout()->addWidget(tree_);
    connect(tree_->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { RunAction(this, [&] { SortBy(column); }); });
    connect(tree_->header(), &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint& at) { RunAction(this, [&] { HeaderMenu(at); }); });
    connect(tree_, &QTreeView::clicked, this, [this] { UpdateButtons(); });
    RetranslateUi();
    // The filter outlives the view, so a new one starts with the last settings. No rows are held
    // yet, and ApplyFilter resets the model right after.
    rows_.SetFilter(StoredLogFilter());
    ApplyFilter();
}

AuditLogView::~AuditLogView() = default;

void AuditLogView::RetranslateUi() {
    BaseListView::RetranslateUi();
    SetTitle(Tr("IDS_141"), ConsoleIcon(58));
    // A warning (an unreadable or cut-off file) stays as it was written; the
    // count of the rows follows the language.
    if (statusKind_ == StatusKind::Count) {
        SetStatus(QStr(rows_.StatusText()));
    }
    emit model_->headerDataChanged(Qt::Horizontal, 0, kLogColumnCount - 1);
}

void AuditLogView::showEvent(QShowEvent* event) {
    BaseListView::showEvent(event);
    // The file is read when the view is first shown, not when it is built. Until a load has
    // finished loaded_ stays false and the next showing tries again.
    if (!loaded_) {
        RunAction(this, [&] { PopulateList(); });
    } else {
        FollowFile();
    }
    UpdateButtons();
}

void AuditLogView::UpdateButtons() {
    // The advanced filter replaces the search.
    SearchBox()->setEnabled(!rows_.Filter().active);
    BaseListView::UpdateButtons();
}

ShownView AuditLogView::Shown() const {
    ShownView shown{ConsoleView::Log};
    shown.selected = static_cast<std::size_t>(tree_->selectionModel()->selectedRows().size());
    shown.rows = rows_.RowCount();
    shown.filtered = rows_.Filter().active;
    return shown;
}

// Forgets the file as well as the rows: with the session's name empty, PopulateList has nothing to
// read until a name is set, and with loaded_ false it then reads in full.
void AuditLogView::ClearList() {
    ChangeRows([&] { rows_.Clear(); });
    session_.serverInfo.logFileName.clear();
    loaded_ = false;
    loadedPath_.clear();
    ApplyFilter();
}

void AuditLogView::PopulateList() {
    // A load or export in progress holds busy_, and a call that arrives meanwhile is dropped.
    if (busy_) {
        return;
    }
    // The search timer lands here too: a changed term only filters.
    if (loaded_ && SearchTerm() != rows_.Search() &&
        loadedPath_ == std::filesystem::path(session_.serverInfo.logFileName)) {
        // Filtering is enough only while the loaded file is still the session's; otherwise, or
        // with an unchanged term, the file is read again below.
        ApplyFilter();
        return;
    }
    if (session_.serverInfo.logFileName.empty()) {
        ApplyFilter();
        return;
    }
    LoadSysLog2(session_.serverInfo.logFileName);
}

void AuditLogView::ChangeRows(const std::function<void()>& change) {
    model_->Change(change);
}

void AuditLogView::LoadSysLog2(const std::filesystem::path& path) {
    ChangeRows([&] { rows_.Clear(); });
    LogLoadResult result;
    {
        // The block ends the busy mark and the wait box before the results are shown, so the
        // message box below does not compete with it.
        const LogBusyFlag busy(busy_);
        QtWaitDialog wait(window(), session_);
        const WaitScope waiting(wait);
        wait.Update(ConsoleText("logReading"), 0, 0);
        LogWaitProgress progress(wait);
        std::error_code error;
        // Size and time are taken before the read. If the log grows during it, FollowFile finds
        // other values at the next showing and reads again; taken afterwards they could hide the
        // new lines.
        loadedSize_ = std::filesystem::file_size(path, error);
        loadedTime_ = std::filesystem::last_write_time(path, error);
        result = LoadLogFile(path, &progress);
    }
    loaded_ = true;
    loadedPath_ = path;
    const bool readable = result.notReadable.empty();
    if (readable) {
        // A file that cannot be read does not become the session's log, while a readable one
        // picked in OpenLog does.
        session_.serverInfo.logFileName = path.string();
    }
    ChangeRows([&] {
        rows_.SetSearch(SearchTerm());
        rows_.SetRows(std::move(result.rows));
    });
    // Must come before the warnings, because it overwrites the status with the count. The
    // truncated and cancelled texts are then added to that count, the unreadable one replaces it,
    // and the first that applies wins.
    ApplyFilter();
    if (!readable) {
        SetStatus(QStr(result.notReadable), true);
        statusKind_ = StatusKind::Warning;
    } else if (result.truncated) {
        SetStatus(Status() + Tr("logTruncated"), true);
        statusKind_ = StatusKind::Warning;
    } else if (result.cancelled) {
        SetStatus(Status() + Tr("logCancelled"), true);
        statusKind_ = StatusKind::Warning;
    }
    if (!result.error.empty()) {
        QMessageBox::warning(
            this, Tr("AppTitle"),
            Tr("logLoadError") + QStr(path.string()) + QStringLiteral("\n") + QStr(result.error));
    }
    if (rows_.ShownCount() > 0) {
        tree_->setCurrentIndex(model_->index(0, 0));
    }
    UpdateButtons();
}

// Rereads the loaded file after it has changed on disk, without a wait box, and keeps the reader's
// place. A failed, unreadable or cancelled read leaves the old rows, and also the old size and
// time, so that the next showing tries again.
void AuditLogView::FollowFile() {
    if (busy_ || !loaded_ || loadedPath_.empty()) {
        return;
    }
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(loadedPath_, error);
    const std::filesystem::file_time_type time =
        error ? std::filesystem::file_time_type{}
              : std::filesystem::last_write_time(loadedPath_, error);
    if (error || (size == loadedSize_ && time == loadedTime_)) {
        return;
    }
    LogLoadResult result;
    {
        const LogBusyFlag busy(busy_);
        result = LoadLogFile(loadedPath_);
    }
    if (!result.notReadable.empty() || !result.error.empty() || result.cancelled) {
        return;
    }
    loadedSize_ = size;
    loadedTime_ = time;
    // Where the reader is, by line number in the file, kept over the new
    // rows.
    const ListPlace::KeyOf lineOf = [this](const QModelIndex& index) {
        // The key is the line number, as positions shift with sorting, filter and new lines: a row
        // with No 120 gets the key 120 and can be found wherever it now stands. The lambda reads
        // rows_ when called, so it serves the old and the new rows.
        return index.isValid() && static_cast<std::size_t>(index.row()) < rows_.ShownCount()
                   ? std::to_string(rows_.Shown(static_cast<std::size_t>(index.row())).No)
                   : std::string();
    };
    // Must be taken before the reset, which drops the selection and the current row.
    const ListPlace place = ListPlace::Take(*tree_, lineOf);
    ChangeRows([&] { rows_.SetRows(std::move(result.rows)); });
    ApplyFilter();
    if (result.truncated) {
        SetStatus(Status() + Tr("logTruncated"), true);
        statusKind_ = StatusKind::Warning;
    }
    place.Restore(*tree_, lineOf);
    UpdateButtons();
}

void AuditLogView::ApplyFilter() {
    // With the advanced filter active the search term is set to empty, so that the two do not
    // combine.
    ChangeRows([&] { rows_.SetSearch(rows_.Filter().active ? std::string() : SearchTerm()); });
    SetStatus(QStr(rows_.StatusText()));
    statusKind_ = StatusKind::Count;
}

void AuditLogView::SortBy(int column) {
    // A click on the sorted column turns its order round, another column starts ascending: from
    // date ascending, date gives descending and severity gives ascending.
    const bool ascending = column == rows_.SortColumn() ? !rows_.Ascending() : true;
    ChangeRows([&] { rows_.SetSort(column, ascending); });
    tree_->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void AuditLogView::HeaderMenu(const QPoint& at) {
    QMenu menu(this);
    for (int column = 0; column < kLogColumnCount; ++column) {
        QAction* item = menu.addAction(Tr(kLogColumns[column].caption));
        item->setCheckable(true);
        item->setChecked(!tree_->isColumnHidden(column));
        // The date column cannot be hidden from here, so the header stays there to be clicked and
        // bring the others back.
        item->setEnabled(column != lcDateTime);
        // Connected after setChecked, so that setting the first state does not call the handler.
        connect(item, &QAction::toggled, this,
                [this, column](bool shown) { tree_->setColumnHidden(column, !shown); });
    }
    menu.exec(tree_->header()->mapToGlobal(at));
}

void AuditLogView::OpenLog() {
    QString start;
    const std::filesystem::path current = session_.serverInfo.logFileName;
    if (!current.empty() && std::filesystem::exists(current)) {
        start = QStr(current.string());
    }
    const QString file =
        QFileDialog::getOpenFileName(this, Tr("acLogOpen"), start, Tr("logOpenFilter"));
    if (!file.isEmpty()) {
        LoadSysLog2(StdStr(file));
    }
}

void AuditLogView::ExportLog(const std::filesystem::path& path) {
    const LogBusyFlag busy(busy_);
    QtWaitDialog wait(window(), session_);
    const WaitScope waiting(wait);
    wait.Update(ConsoleText("logExporting"), 0, 0);
    LogWaitProgress progress(wait);
    if (path.extension() == ".xml") {
        ExportLogXml(rows_, path, &progress);
    } else {
        ExportLogCsv(rows_, path, &progress);
    }
}

void AuditLogView::ExportLogAction() {
    QString filter;
    QString file = QFileDialog::getSaveFileName(this, QStr(LogExportTitle(rows_)), QString(),
                                                Tr("logExportFilter"), &filter);
    if (file.isEmpty()) {
        return;
    }
    std::filesystem::path path = StdStr(file);
    // The chosen filter sets the extension, over one that was typed: audit.txt saved with the XML
    // filter becomes audit.xml. ExportLog then picks the format by that extension.
    path.replace_extension(filter.contains(QStringLiteral("*.xml")) ? ".xml" : ".csv");
    try {
        ExportLog(path);
    } catch (const EAbort&) {
        // A cancel is passed on to the caller and gets no warning box; its handler has to stand
        // before the general one.
        throw;
    } catch (const std::exception& error) {
        QMessageBox::warning(this, Tr("AppTitle"), QStr(error.what()));
    }
}

void AuditLogView::FilterLog() {
    LogFilterDialog dialog(StoredLogFilter(), this);
    if (dialog.exec() == QDialog::Accepted) {
        StoredLogFilter() = dialog.Settings();
        // An active filter takes the search's place, so the search box is emptied; ApplyFilter
        // would ignore its term anyway.
        if (StoredLogFilter().active) {
            SearchBox()->clear();
        }
        ChangeRows([&] { rows_.SetFilter(StoredLogFilter()); });
    }
    ApplyFilter();
    UpdateButtons();
}

LogFilterDialog::LogFilterDialog(const LogFilterSettings& settings, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("frmLogFilter"));
    SetHelpKeyword(this, QStringLiteral("log"));
    auto* layout = new QVBoxLayout(this);
    lblTitle_ = new QLabel(this);
    auto* title = lblTitle_;
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    chkActive_ = new QCheckBox(this);
    chkActive_->setObjectName(QStringLiteral("chkActive"));
    layout->addWidget(chkActive_);

    pnlFilter_ = new QWidget(this);
    pnlFilter_->setObjectName(QStringLiteral("pnlFilter"));
    auto* form = new QFormLayout(pnlFilter_);
    cbType_ = new QComboBox(pnlFilter_);
    // Empty at first: RetranslateUi sets the captions, one for any severity and eight for the
    // severities 0 to 7, so a language change keeps the selection.
    for (int item = 0; item < 9; ++item) {
        cbType_->addItem(QString());
    }
    form_ = form;
    form->addRow(new QLabel(pnlFilter_), cbType_);
    // Adds a row with a check box and a date field in one container, and gives both back through
    // the reference parameters. The form's field is that container, which is why RetranslateUi
    // finds the label by the date's parent.
    const auto datePicker = [&](QCheckBox*& box, QDateEdit*& date) {
        auto* row = new QWidget(pnlFilter_);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        box = new QCheckBox(row);
        date = new QDateEdit(row);
        date->setDisplayFormat(ConsoleDateFormat());
        date->setCalendarPopup(true);
        h->addWidget(box);
        h->addWidget(date, 1);
        form->addRow(new QLabel(pnlFilter_), row);
    };
    datePicker(chkBefore_, dtBefore_);
    datePicker(chkAfter_, dtAfter_);
    const auto edit = [&](const std::string& text) {
        auto* e = new QLineEdit(QStr(text), pnlFilter_);
        form->addRow(new QLabel(pnlFilter_), e);
        return e;
    };
    edtUserName_ = edit(settings.userName);
    edtAddress_ = edit(settings.address);
    edtDatabase_ = edit(settings.database);
    edtObject_ = edit(settings.object);
    edtCategory_ = edit(settings.category);
    edtTags_ = edit(settings.tags);
    layout->addWidget(pnlFilter_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* buttons = buttons_;
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    chkActive_->setChecked(settings.active);
    // Entry 0 stands for any severity, so the index is one above it: -1 gives 0, 3 gives 4, and an
    // out of range 12 is held at 8. Settings takes the one off again.
    cbType_->setCurrentIndex(std::clamp(settings.severity + 1, 0, 8));
    const LogFilterDates dates = FilterDialogDates(settings, Now());
    dtBefore_->setDate(QDateOf(dates.before));
    chkBefore_->setChecked(dates.beforeSet);
    dtAfter_->setDate(QDateOf(dates.after));
    chkAfter_->setChecked(dates.afterSet);
    // Set by hand because chkActive_ got its state before the connection below existed.
    pnlFilter_->setEnabled(settings.active);
    connect(chkActive_, &QCheckBox::toggled, pnlFilter_, &QWidget::setEnabled);
    RetranslateUi();
}

void LogFilterDialog::RetranslateUi() {
    setWindowTitle(Tr("logFilterTitle"));
    lblTitle_->setText(Tr("logFilterHeading"));
    chkActive_->setText(Tr("logFilterActive"));
    cbType_->setItemText(0, Tr("logFilterAny"));
    for (int severity = 0; severity < 8; ++severity) {
        cbType_->setItemText(severity + 1, QStr(SeveretyToStr(severity)));
    }
    const std::pair<QWidget*, const char*> rows[] = {
        {cbType_, "logFilterSeverity"},
        {dtBefore_->parentWidget(), "logFilterBefore"},
        {dtAfter_->parentWidget(), "logFilterAfter"},
        {edtUserName_, "logFilterUserName"},
        {edtAddress_, "logFilterAddress"},
        {edtDatabase_, "logFilterDatabase"},
        {edtObject_, "logFilterObject"},
        {edtCategory_, "logFilterCategory"},
        {edtTags_, "logFilterTags"},
    };
    for (const auto& [field, key] : rows) {
        // The labels were added without a text and are not kept as members, so each is found
        // through its field.
        if (auto* label = qobject_cast<QLabel*>(form_->labelForField(field))) {
            label->setText(Tr(key));
        }
    }
    buttons_->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    buttons_->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
}

// The fields are read whether or not the filter is active, so the criteria survive switching it
// off. A date left unchecked is returned as 0.
LogFilterSettings LogFilterDialog::Settings() const {
    LogFilterSettings settings;
    settings.active = chkActive_->isChecked();
    settings.severity = cbType_->currentIndex() - 1;
    settings.userName = StdStr(edtUserName_->text());
    settings.address = StdStr(edtAddress_->text());
    settings.database = StdStr(edtDatabase_->text());
    settings.object = StdStr(edtObject_->text());
    settings.category = StdStr(edtCategory_->text());
    settings.tags = StdStr(edtTags_->text());
    settings.before = chkBefore_->isChecked() ? DateOfQDate(dtBefore_->date()) : 0;
    settings.after = chkAfter_->isChecked() ? DateOfQDate(dtAfter_->date()) : 0;
    return settings;
}

void RunLogAction(ActionHost& host, MainAction action) {
    // Handled first because it needs no log view; the other actions do nothing when the host has
    // none.
    if (action == MainAction::acSystemLog) {
        ShowSystemLog(host.Window(), host.Client().Peer());
        return;
    }
    AuditLogView* view = host.LogView();
    if (view == nullptr) {
        return;
    }
    switch (action) {
        case MainAction::acLogOpen:
            view->OpenLog();
            break;
        case MainAction::acLogExport:
            view->ExportLogAction();
            break;
        case MainAction::acLogFilter:
            view->FilterLog();
            break;
        default:
            return;
    }
    // Export follows the rows read, the filter's check mark its state.
    host.RefreshStatus();
}

}  // namespace cv
