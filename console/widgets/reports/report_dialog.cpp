/*
 * Builds a modal dialog that lists the objects of one kind with check boxes and writes an HTML
 * report of the checked rows. A filter change starts a timer, and its timeout fills the list again
 * from the session. Both report buttons go through RunReport, which has Generate or SaveAs write
 * the file and then opens it or shows the error. Both writers take the checked ids, have the
 * session's lists read again through the client if there is one, and then write from the session.
 */
#include "console/widgets/reports/report_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "console/client/console_client.h"
#include "console/models/common/console_texts.h"
#include "console/models/reports/report_files.h"
#include "console/models/reports/reports_view_model.h"
#include "console/models/shell/action_rules.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/common/filter_keys.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/reports/reports_view.h"

namespace cv {

ReportDialog::ReportDialog(const ConsoleSession& session, ReportKind kind, QWidget* parent)
    : QDialog(parent), session_(session), kind_(kind), reportsDir_(ReportsFolder()) {
    setObjectName(QStringLiteral("frmReport"));
    SetHelpKeyword(this, QStringLiteral("reports"));
    setWindowTitle(Tr("rpDialogCaption"));
    resize(760, 520);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(Tr(KindInfo(kind).captionKey), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    title->setFont(bold);
    layout->addWidget(title);
    auto* hint = new QLabel(Tr("rpDialogHint"), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* row = new QHBoxLayout();
    checkAll_ = new QCheckBox(Tr("rpColName"), this);
    checkAll_->setObjectName(QStringLiteral("chkAll"));
    // Set before the toggled signal is connected further down, so it reaches no list; Fill checks
    // the rows itself.
    checkAll_->setChecked(true);
    row->addWidget(checkAll_);
    row->addStretch(1);
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("edtSearch"));
    filter_->setPlaceholderText(Tr("rpFilter"));
    filter_->setClearButtonEnabled(true);
    filter_->setMinimumWidth(220);
    row->addWidget(filter_);
    layout->addLayout(row);

    list_ = new ReportList(this);
    layout->addWidget(list_, 1);

    auto* buttons = new QDialogButtonBox(this);
    // With ActionRole the button box neither accepts nor rejects on a click, so the dialog stays
    // open for another report.
    btnGenerate_ = buttons->addButton(Tr("rpGenerate"), QDialogButtonBox::ActionRole);
    btnGenerate_->setObjectName(QStringLiteral("btnGenerate"));
    btnGenerate_->setDefault(true);
    QPushButton* saveAs = buttons->addButton(Tr("rpSaveAs"), QDialogButtonBox::ActionRole);
    saveAs->setObjectName(QStringLiteral("btnSaveAs"));
    QPushButton* close = buttons->addButton(Tr("rpClose"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btnCancel"));
    layout->addWidget(buttons);

    // The list follows the filter 200 ms after the last change.
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setInterval(200);
    connect(timer_, &QTimer::timeout, this, &ReportDialog::Refill);
    // Starting a running timer restarts it: changes at 0, 100 and 250 ms give one Refill, at 450
    // ms.
    connect(filter_, &QLineEdit::textChanged, timer_, qOverload<>(&QTimer::start));
    new FilterKeys(filter_, list_, timer_, nullptr);
    connect(checkAll_, &QCheckBox::toggled, list_, &ReportList::SetAllChecked);
    connect(btnGenerate_, &QPushButton::clicked, this, [this] { RunReport(false); });
    connect(saveAs, &QPushButton::clicked, this, [this] { RunReport(true); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // No text change has started the timer yet, so the first fill is called directly.
    Refill();
}

void ReportDialog::Refill() {
    list_->Fill(ReportColumns(kind_, ReportOrigin::Dialog),
                ReportObjectRows(session_, kind_, ReportOrigin::Dialog, StdStr(filter_->text())));
    // Fill has checked every new row, so the box has to say the same. If it was off, its signal
    // checks the rows once more, which changes nothing. Rows unticked before the refill are not
    // remembered.
    checkAll_->setChecked(true);
}

std::string ReportDialog::Generate() {
    // The list holds only the rows the filter let through, so a row filtered out is not reported
    // even if it was checked before.
    const std::vector<std::string> ids = list_->CheckedIds();
    ReadReportLists(client_, kind_);
    MakeReportsFolder(reportsDir_);
    // One time serves both the file name and the report, so the two agree.
    const TDateTime now = Now();
    const std::filesystem::path path = NewReportPath(reportsDir_, KindInfo(kind_).filePrefix, now);
    WriteHtmlReport(path, kind_, ReportOrigin::Dialog, session_, ids, now);
    return path.string();
}

// Writes to the path as given and, unlike Generate, makes no folder for it.
std::string ReportDialog::SaveAs(const std::string& path) {
    const std::vector<std::string> ids = list_->CheckedIds();
    ReadReportLists(client_, kind_);
    WriteHtmlReport(path, kind_, ReportOrigin::Dialog, session_, ids, Now());
    return path;
}

void ReportDialog::RunReport(bool chooseFile) {
    // The buttons' signals lead here, and an exception must not leave a Qt slot. A failed write
    // jumps past OpenReportFile, so no half-written report is opened.
    try {
        std::string path;
        if (chooseFile) {
            QFileDialog dialog(this, Tr("rpSaveAs"));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            // Added to a name typed without an extension: summary becomes summary.html.
            dialog.setDefaultSuffix(QStringLiteral("html"));
            dialog.setNameFilters({Tr("rpHtmlFiles") + QStringLiteral(" (*.html *.htm)"),
                                   Tr("rpAllFiles") + QStringLiteral(" (*)")});
            // Cancel ends here without a message; the second test keeps front() from an empty
            // list.
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
                return;
            }
            path = SaveAs(StdStr(dialog.selectedFiles().front()));
        } else {
            path = Generate();
        }
        OpenReportFile(this, path);
    } catch (const std::exception& e) {
        ShowReportError(this, QString::fromUtf8(e.what()));
    }
}

void ShowReportDialog(QWidget* parent, const ConsoleSession& session, ReportKind kind,
                      ConsoleClient* client) {
    // The dialog keeps a reference to the session, which therefore has to live until exec()
    // returns.
    ReportDialog dialog(session, kind, parent);
    dialog.SetClient(client);
    dialog.exec();
}

void RunReportAction(ActionHost& host, MainAction action) {
    using enum MainAction;
    // Any action but the file and user reports falls through to the groups, so a further report
    // action needs its own case here.
    const ReportKind kind = action == acFileReport   ? ReportKind::Databases
                            : action == acUserReport ? ReportKind::Users
                                                     : ReportKind::Groups;
    ShowReportDialog(host.Window(), host.Client().Session(), kind, &host.Client());
}

}  // namespace cv
