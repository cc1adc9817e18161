/*
 * Shows the session's objects as a sortable, searchable table and the state of the connection as a
 * dashboard. ColumnsOf picks the headings for a kind of list and Fill copies the matching cells
 * out of the session, so the two must agree on the order of the cells. PopulateList is the path of
 * a refresh: it collects the rows, applies the search term and the header's sort, then brings back
 * the focused row. Once the model exists, changes to rows_ run between its BeginChange and
 * EndChange. DashboardView has no list and rebuilds its texts from the session's sign-in state.
 */
#include "console/widgets/session_views.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <QVBoxLayout>

#include "console/client/console_session.h"
#include "console/models/console_shell.h"
#include "console/models/console_texts.h"
#include "console/models/navigation_model.h"
#include "console/widgets/icons.h"
#include "console/widgets/list_table_model.h"
#include "console/widgets/qt_texts.h"
#include "platform/user_desktop.h"

namespace cv {
namespace {

// The report cards share one section id with the card number or'ed into it: card 0 gives nsReports
// itself, card 3 gives nsReports | 3. The dashboard, and a value outside the enum, end at
// nsDashboard.
int SectionOf(ConsoleView kind, int card) {
    switch (kind) {
        case ConsoleView::Databases:
            return nsDatabases;
        case ConsoleView::Users:
            return nsUsers;
        case ConsoleView::Groups:
            return nsGroups;
        case ConsoleView::Alerts:
            return nsAlerts;
        case ConsoleView::Log:
            return nsLog;
        case ConsoleView::Permissions:
            return nsPermissions;
        case ConsoleView::Reports:
            return nsReports | card;
        case ConsoleView::Dashboard:
            break;
    }
    return nsDashboard;
}

// The order here is the order in which Fill writes the cells; changing one alone puts values under
// the wrong heading. Groups and databases share a set, which is why Fill gives a database an empty
// third cell.
std::vector<ListColumn> ColumnsOf(ConsoleView kind, int card) {
    const auto col = [](std::string_view key, int width) {
        return ListColumn{ConsoleText(key), width, true};
    };
    switch (kind) {
        case ConsoleView::Users:
            return {col("colName", 180), col("colFullName", 180), col("colEmail", 200),
                    col("colDescription", 240)};
        case ConsoleView::Groups:
        case ConsoleView::Databases:
            return {col("colName", 200), col("colDescription", 280), col("colEmail", 200)};
        case ConsoleView::Alerts:
            return {col("colName", 240), col("colID", 280)};
        case ConsoleView::Log:
            return {col("colTime", 150), col("colEvent", 320), col("colUser", 150),
                    col("colAddress", 130)};
        case ConsoleView::Permissions:
            return {col("colName", 240), col("colKind", 120), col("colRights", 200)};
        case ConsoleView::Reports:
            // Card 0 has two columns of its own for the counts. The others borrow a list's columns
            // by a single recursive call, which goes no deeper because the kind passed on is not
            // Reports. Cards 2 and 4 both take the users' columns.
            return card == 0 ? std::vector<ListColumn>{col("colKind", 240), col("colCount", 120)}
                             : ColumnsOf(card == 1   ? ConsoleView::Databases
                                         : card == 3 ? ConsoleView::Groups
                                                     : ConsoleView::Users,
                                         0);
        case ConsoleView::Dashboard:
            break;
    }
    return {};
}

}  // namespace

SessionListView::SessionListView(ConsoleView kind, ConsoleSession& session, ConsoleShell& shell,
                                 QWidget* parent)
    : BaseListView(shell, parent), kind_(kind), session_(session) {
    setObjectName(QStringLiteral("view%1").arg(static_cast<int>(kind)));
    rows_.SetColumns(ColumnsOf(kind_, card_));
    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("ListTree"));
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setAlternatingRowColors(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    model_ = new ListTableModel(rows_, tree_);
    tree_->setModel(model_);
    tree_->setSortingEnabled(true);
    tree_->header()->setSortIndicator(0, Qt::AscendingOrder);
    ApplyColumnWidths();
    // Connected only after setModel, which gives the tree a new selection model; an earlier
    // connection would listen to the old one.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // An invalid index leaves lastId_ as it was, so PopulateList can still look for
                // that row after a refill.
                if (current.isValid()) {
                    lastId_ = rows_.Shown(static_cast<std::size_t>(current.row())).id;
                }
            });
    CentreLayout()->addWidget(tree_, 1);
    RefreshTitle();
    PopulateList();
}

void SessionListView::SetReportCard(int card) {
    // Asking for the card already shown keeps the rows, the focus and the scroll position.
    if (kind_ != ConsoleView::Reports || card == card_) {
        return;
    }
    card_ = card;
    // The old rows have cells for the old columns, so the columns change and the rows go within
    // one model change.
    model_->BeginChange();
    rows_.SetColumns(ColumnsOf(kind_, card_));
    rows_.Clear();
    model_->EndChange();
    ApplyColumnWidths();
    RefreshTitle();
    PopulateList();
}

void SessionListView::ApplyColumnWidths() {
    for (std::size_t c = 0; c < rows_.Columns().size(); ++c) {
        tree_->setColumnWidth(static_cast<int>(c), rows_.Columns()[c].width);
    }
}

void SessionListView::RefreshTitle() {
    const NavSectionInfo* info = FindSectionInfo(SectionOf(kind_, card_));
    // A section without an entry leaves the title as it was.
    if (info != nullptr) {
        SetTitle(Tr(info->captionKey), ConsoleIcon(info->imageIndex));
    }
}

void SessionListView::ClearList() {
    model_->BeginChange();
    rows_.Clear();
    model_->EndChange();
    SetStatus({});
}

void SessionListView::Fill(std::vector<ListRow>& rows) const {
    const ConsoleSession& s = session_;
    ConsoleView kind = kind_;
    if (kind_ == ConsoleView::Reports) {
        if (card_ == 0) {
            // The text key doubles as the row's id, so lastId_ finds the same line again when only
            // its count has changed.
            const struct {
                std::string_view key;
                std::size_t count;
            } counts[] = {{"IDS_95", s.databases.Count()},
                          {"IDS_96", s.users.Count()},
                          {"IDS_93", s.groups.Count()}};
            for (const auto& c : counts) {
                rows.push_back({std::string(c.key), {ConsoleText(c.key), std::to_string(c.count)}});
            }
            return;
        }
        // This must choose as ColumnsOf does: 1 reads databases, 3 reads groups, 2 and 4 read
        // users.
        kind = card_ == 1   ? ConsoleView::Databases
               : card_ == 3 ? ConsoleView::Groups
                            : ConsoleView::Users;
    }
    switch (kind) {
        case ConsoleView::Users:
            for (std::size_t i = 0; i < s.users.Count(); ++i) {
                const auto& u = s.users[i];
                rows.push_back({u.ID(), {u.Name(), u.FullName(), u.Email(), u.Description()}});
            }
            break;
        case ConsoleView::Groups:
            for (std::size_t i = 0; i < s.groups.Count(); ++i) {
                const auto& g = s.groups[i];
                rows.push_back({g.ID(), {g.Name(), g.Description(), g.Email()}});
            }
            break;
        case ConsoleView::Databases:
            for (std::size_t i = 0; i < s.databases.Count(); ++i) {
                const auto& d = s.databases[i];
                rows.push_back({d.ID(), {d.Name(), d.Description(), {}}});
            }
            break;
        case ConsoleView::Alerts:
            for (std::size_t i = 0; i < s.alerts.Count(); ++i) {
                const auto& a = s.alerts[i];
                rows.push_back({a.ID(), {a.Name(), a.ID()}});
            }
            break;
        default:
            break;
    }
}

void SessionListView::PopulateList() {
    std::vector<ListRow> rows;
    Fill(rows);
    const QHeaderView* header = tree_->header();
    // Filter and sort are set before the new rows go in, all inside one change, so the model
    // announces the refill once and with its final order.
    model_->BeginChange();
    rows_.SetFilter(SearchTerm());
    rows_.SetSort(header->sortIndicatorSection(),
                  header->sortIndicatorOrder() == Qt::AscendingOrder);
    rows_.SetRows(std::move(rows));
    model_->EndChange();
    // The object focused before the refill stays focused when still shown.
    if (const auto position = rows_.FindShown(lastId_)) {
        const QModelIndex index = model_->index(static_cast<int>(*position), 0);
        tree_->setCurrentIndex(index);
        tree_->scrollTo(index);
    }
    const auto shown = static_cast<int>(rows_.ShownCount());
    const auto total = static_cast<int>(rows_.RowCount());
    // With 12 rows of which 3 match the search, the status names 3 and 12; when all 12 are shown
    // it names only the total.
    SetStatus(shown == total ? Tr("RowsTotal").arg(total) : Tr("RowsShown").arg(shown).arg(total));
}

DashboardView::DashboardView(ConsoleSession& session, ConsoleShell& shell, QWidget* parent)
    : BaseListView(shell, parent), session_(session), shell_(shell) {
    setObjectName(QStringLiteral("frmDashboard"));
    facts_ = new QLabel(this);
    facts_->setObjectName(QStringLiteral("lblFacts"));
    facts_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    facts_->setWordWrap(true);
    facts_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    CentreLayout()->addWidget(facts_, 1);
    // There are no rows here to search.
    SearchBox()->setEnabled(false);
    SetToolStripVisible(false);
    UpdateStatus();
}

void DashboardView::UpdateStatus() {
    const ConsoleSession& s = session_;
    // Signed out, the title falls back to this computer's name, and the facts are cleared so that
    // no numbers of the last server stay on screen.
    if (!s.loggedIn) {
        SetTitle(QStr(GetLocalComputerName()), ConsoleIcon(119));
        SetStatus(Tr("NotSignedIn"));
        facts_->clear();
        return;
    }
    SetTitle(QStr(s.serverName + " (" + shell_.signedInName + ")"), ConsoleIcon(119));
    // The text marks its gap with %s, not with Qt's %1, hence replace instead of arg. The shell's
    // version stands in while the server info has none.
    SetStatus(Tr("LabelRegistrierung")
                  .replace(QLatin1String("%s"),
                           QStr(s.serverInfo.version.empty() ? shell_.serverVersion
                                                             : s.serverInfo.version)));
    // Each arg fills the lowest-numbered gap left, so label and value must alternate in just this
    // order.
    facts_->setText(QStringLiteral("%1: %2\n%3: %4\n%5: %6")
                        .arg(Tr("IDS_96"))
                        .arg(s.serverInfo.totalUsers)
                        .arg(Tr("IDS_95"))
                        .arg(s.serverInfo.filesCount)
                        .arg(Tr("strSConnected"))
                        .arg(s.serverInfo.activeUsers));
}

}  // namespace cv
