/*
 * Lets the person filter a list of users and groups and pick from it. The picker holds the rows,
 * the table model shows them in the tree, and PopulateTree refills them from the filter text.
 * Typing reaches PopulateTree through a timer, clearing the box reaches it directly, and each
 * refill or change of selection ends in UpdateOk. ShowSelectUsersDialog runs the dialog and hands
 * the picked objects to the caller.
 */
#include "console/widgets/common/select_users_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "console/widgets/common/filter_keys.h"
#include "console/widgets/common/list_table_model.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {

SelectUsersDialog::SelectUsersDialog(const ConsoleSession& session, TSelectMode mode,
                                     QWidget* parent)
    : QDialog(parent), picker_(session, mode) {
    setObjectName(QStringLiteral("frmSelectUsers"));
    setWindowTitle(QStr(picker_.Caption()));
    auto* rows = new QVBoxLayout(this);
    auto* strip = new QHBoxLayout;
    strip->addWidget(new QLabel(Tr("pickFilter"), this));
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("edtSearch"));
    filter_->setClearButtonEnabled(true);
    strip->addWidget(filter_, 1);
    rows->addLayout(strip);

    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("vtUsers"));
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    model_ = new ListTableModel(picker_.Rows(), tree_);
    tree_->setModel(model_);
    tree_->setSortingEnabled(true);
    // Set once sorting is enabled, so that the change of the indicator also sorts the model.
    tree_->header()->setSortIndicator(0, Qt::AscendingOrder);
    for (std::size_t c = 0; c < picker_.Rows().Columns().size(); ++c) {
        tree_->setColumnWidth(static_cast<int>(c), picker_.Rows().Columns()[c].width);
    }
    rows->addWidget(tree_, 1);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    buttons_->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    buttons_->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    buttons_->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    rows->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setInterval(static_cast<int>(PrincipalPicker::kPause.count()));
    connect(timer_, &QTimer::timeout, this, [this] { PopulateTree(); });
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty()) {
            // The clear button shows the whole list at once.
            timer_->stop();
            PopulateTree();
        } else {
            // Starting a running timer begins its pause anew, so three letters typed quickly start
            // it three times but filter once, after the last.
            timer_->start();
        }
    });
    // The tree gets its selection model from setModel, so this connection has to come after it.
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateOk(); });
    connect(tree_, &QTreeView::doubleClicked, this, [this] {
        UpdateOk();
        // Clicking the button takes a double click along the same path as OK, and not at all while
        // OK is disabled.
        if (OkButton()->isEnabled()) {
            OkButton()->click();
        }
    });
    new FilterKeys(filter_, tree_, timer_, OkButton());
    resize(900, 480);
    // Comes last because it reads the filter, changes the model and sets the OK button, which all
    // have to exist.
    PopulateTree();
}

QPushButton* SelectUsersDialog::OkButton() const {
    return buttons_->button(QDialogButtonBox::Ok);
}

void SelectUsersDialog::PopulateTree() {
    model_->BeginChange();
    picker_.PopulateTree(StdStr(filter_->text()));
    model_->EndChange();
    // Called outright, so that the button is right even if the refill changes the selection
    // without a signal.
    UpdateOk();
}

// These are positions in the list as now filtered and sorted, in the order the selection model
// gives them. They mean nothing after the next refill, so they are read afresh each time.
std::vector<std::size_t> SelectUsersDialog::SelectedRows() const {
    std::vector<std::size_t> shown;
    for (const QModelIndex& index : tree_->selectionModel()->selectedRows()) {
        shown.push_back(static_cast<std::size_t>(index.row()));
    }
    return shown;
}

SelectUsersDialog::~SelectUsersDialog() {
    hide();
}

std::vector<std::shared_ptr<TCrvAdObject>> SelectUsersDialog::Selected() const {
    const std::vector<std::size_t> shown = SelectedRows();
    return picker_.SelectedObjects(shown);
}

void SelectUsersDialog::UpdateOk() {
    // Rows are counted, not cells: two selected rows pass 2 however many columns there are.
    OkButton()->setEnabled(PrincipalPicker::OkEnabled(SelectedRows().size()));
}

bool ShowSelectUsersDialog(QWidget* parent, const ConsoleSession& session,
                           std::vector<std::shared_ptr<TCrvAdObject>>& users, TSelectMode mode) {
    SelectUsersDialog dialog(session, mode, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // Accepting only hides the dialog, so its selection can still be read here. The shared
    // pointers keep the picked objects alive once the dialog is gone.
    users = dialog.Selected();
    return true;
}

}  // namespace cv
