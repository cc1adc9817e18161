/*
 * Builds the frame the list views share and works on the list through the QTreeView that a derived
 * view returns from GetListTree, where null means no list. Typing restarts a single-shot timer,
 * whose timeout calls FilterList once the debouncer finds a search due. The side panel's open
 * state is a reference shared with other views, so showEvent applies it again, while openWidth_
 * belongs to the one view. New buttons, new captions and toggling all go through SetSidePanelOpen,
 * which sets the limits and sizes and ends in RefreshButtons.
 */
#include "console/widgets/common/base_list_view.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <memory>
#include <span>

#include "console/widgets/common/action_runner.h"
#include "console/widgets/common/filter_keys.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/shortcut_text.h"

namespace cv {
namespace {

// InstantPopup opens the menu on a press, so the button needs no action of its own. The caption is
// left empty here and comes from RetranslateUi. setMenu does not take ownership of the menu.
QToolButton* TextButton(QMenu* menu, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    return button;
}

}  // namespace

// The view keeps a reference to sidePanelOpen and writes through it, so the bool must outlive the
// view.
BaseListView::BaseListView(bool& sidePanelOpen, QWidget* parent)
    : QWidget(parent), sidePanelOpen_(sidePanelOpen) {
    openWidth_ = Scaled(SidePanelRules::kOpenWidth);
    compactWidth_ = Scaled(SidePanelRules::kCompactWidth);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header: picture, bold title, status line and the side-panel toggle.
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("pnlHeader"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 8, 8, 8);
    picture_ = new QLabel(header);
    auto* titles = new QVBoxLayout;
    title_ = new QLabel(header);
    QFont bold = title_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    title_->setFont(bold);
    status_ = new QLabel(header);
    // Without this floor the label would ask for the width of its whole text, and a long status
    // could keep the window from getting narrower. ElideStatus cuts the text to the width that is
    // left.
    status_->setMinimumWidth(1);
    titles->addWidget(title_);
    titles->addWidget(status_);
    btnMenu_ = new QToolButton(header);
    btnMenu_->setObjectName(QStringLiteral("btnMenu"));
    btnMenu_->setIcon(ToolbarIcon("btnMenu"));
    btnMenu_->setAutoRaise(true);
    headerLayout->addWidget(picture_);
    headerLayout->addLayout(titles, 1);
    headerLayout->addWidget(btnMenu_, 0, Qt::AlignTop);
    outer->addWidget(header);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    // A drag stops at a pane's minimum width instead of folding the pane away.
    splitter_->setChildrenCollapsible(false);
    outer->addWidget(splitter_, 1);

    // Centre: the tool strip over the list.
    auto* centre = new QWidget(splitter_);
    centreLayout_ = new QVBoxLayout(centre);
    centreLayout_->setContentsMargins(8, 0, 4, 8);
    // The search box and menu buttons sit in one widget so that SetToolStripVisible can hide them
    // together.
    strip_ = new QWidget(centre);
    auto* strip = new QHBoxLayout(strip_);
    strip->setContentsMargins(0, 0, 0, 0);
    search_ = new QLineEdit(strip_);
    search_->setObjectName(QStringLiteral("edtSearch"));
    searchButton_ = search_->addAction(ToolbarIcon("search"), QLineEdit::TrailingPosition);
    sortMenu_ = new QMenu(this);
    columnsMenu_ = new QMenu(this);
    selectMenu_ = new QMenu(this);
    strip->addWidget(search_, 1);
    btnSort_ = TextButton(sortMenu_, strip_);
    btnColumns_ = TextButton(columnsMenu_, strip_);
    btnSelect_ = TextButton(selectMenu_, strip_);
    btnSelect_->setObjectName(QStringLiteral("tbSelect"));
    strip->addWidget(btnSort_);
    strip->addWidget(btnColumns_);
    strip->addWidget(btnSelect_);
    centreLayout_->addWidget(strip_);
    splitter_->addWidget(centre);

    // Side panel of action buttons.
    sidePanel_ = new QWidget(splitter_);
    sidePanel_->setObjectName(QStringLiteral("SplitView1"));
    sideLayout_ = new QVBoxLayout(sidePanel_);
    sideLayout_->setContentsMargins(4, 0, 4, 4);
    sideLayout_->setSpacing(2);
    // The stretch must stay the last item: AddSideAction inserts in front of it, which keeps the
    // buttons packed at the top.
    sideLayout_->addStretch(1);
    splitter_->addWidget(sidePanel_);
    // Width gained by the window goes to the list, and the side panel keeps its own.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);

    // A call through a member pointer still dispatches virtually, so a view that overrides one of
    // these methods gets its override run by the menu and the shortcut.
    const struct {
        std::string_view key;
        QKeySequence shortcut;
        void (BaseListView::*run)();
    } selectActions[] = {
        {"acSelectAllEntries", QKeySequence(Qt::CTRL | Qt::Key_A), &BaseListView::SelectAllEntries},
        {"acSelectNoneEntries", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N),
         &BaseListView::SelectNoneEntries},
        {"acInvertSelection", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I),
         &BaseListView::InvertSelection},
    };
    for (const auto& a : selectActions) {
        auto* action = new QAction(this);
        // The object name doubles as the text key under which RetranslateUi looks up the caption.
        action->setObjectName(QStr(a.key));
        selectActions_.push_back(action);
        action->setShortcut(a.shortcut);
        // The keys act only while the focus is in this view or a child of it, so several views can
        // carry the same shortcuts without making them ambiguous.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
        selectMenu_->addAction(action);
        // Copied for the lambda, since the table is a local that is gone when the action fires.
        const auto run = a.run;
        connect(action, &QAction::triggered, this,
                [this, run] { RunAction(this, [&] { (this->*run)(); }); });
    }

    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setInterval(SearchDebouncer::kPause);
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { RunAction(this, [&] { SearchTextChanged(text); }); });
    connect(timer_, &QTimer::timeout, this, [this] { RunAction(this, [&] { SearchTimer(); }); });
    // Clearing emits textChanged, so the list is filled again by the same delayed path as after
    // typing. In an empty box nothing changes and no search starts.
    connect(searchButton_, &QAction::triggered, this, [this] { search_->clear(); });
    connect(btnMenu_, &QToolButton::clicked, this,
            [this] { RunAction(this, [&] { SetSidePanelOpen(!sidePanelOpen_); }); });
    connect(sortMenu_, &QMenu::aboutToShow, this,
            [this] { RunAction(this, [&] { FillSortMenu(); }); });
    connect(columnsMenu_, &QMenu::aboutToShow, this,
            [this] { RunAction(this, [&] { FillColumnsMenu(); }); });
    connect(splitter_, &QSplitter::splitterMoved, this, [this] { SplitterMoved(); });

    // During construction no derived override can run, so this call sets the texts of the frame
    // alone.
    BaseListView::RetranslateUi();
}

BaseListView::~BaseListView() = default;

// Needs the buttons, menus and select actions in place, which is why the constructor calls it
// last. Later calls come from changeEvent when the language changes.
void BaseListView::RetranslateUi() {
    btnMenu_->setToolTip(Tr("btnMenu"));
    search_->setPlaceholderText(Tr("edtSearch"));
    btnSort_->setText(Tr("btnSort"));
    btnColumns_->setText(Tr("btnColumns"));
    btnSelect_->setText(Tr("btnSelect"));
    for (QAction* action : selectActions_) {
        action->setText(MenuText(Tr(StdStr(action->objectName())), action->shortcut()));
    }
    // The captions may have grown.
    SetSidePanelOpen(sidePanelOpen_);
}

void BaseListView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        RunAction(this, [&] { RetranslateUi(); });
    }
    // Reached even when the new texts could not be set, because RunAction reports the failure and
    // returns.
    QWidget::changeEvent(event);
}

// Takes the widest button and adds the layout's left and right margins: a widest hint of 180 with
// margins of 4 and 4 gives 188. The real buttons cannot be asked, since in a compact panel their
// hints cover the icon alone. Without buttons only the margins remain.
int BaseListView::OpenWidthForCaptions() const {
    int widest = 0;
    for (const QToolButton* button : sideButtons_) {
        QAction* action = button->defaultAction();
        // Measured as drawn when open: picture and caption side by side.
        QToolButton probe;
        probe.setDefaultAction(action);
        probe.setAutoRaise(true);
        probe.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        probe.setFont(button->font());
        probe.setIconSize(button->iconSize());
        widest = std::max(widest, probe.sizeHint().width());
    }
    const QMargins margins = sideLayout_->contentsMargins();
    return widest + margins.left() + margins.right();
}

int BaseListView::Scaled(int value) const {
    return ScaleToDpi(value, logicalDpiX());
}

bool BaseListView::SidePanelOpen() const noexcept {
    return sidePanelOpen_;
}

void BaseListView::SetToolStripVisible(bool visible) {
    strip_->setVisible(visible);
}

void BaseListView::SetSidePanelOpen(bool open) {
    sidePanelOpen_ = open;
    // A view without actions of its own shows no side panel.
    sidePanel_->setVisible(!sideButtons_.empty());
    btnMenu_->setVisible(!sideButtons_.empty());
    // Equal limits pin the compact panel, while the open one may take any width from one pixel
    // past twice the compact width. With a compact width of 40, that means exactly 40 when compact
    // and at least 81 when open.
    sidePanel_->setMinimumWidth(open ? 2 * compactWidth_ + 1 : compactWidth_);
    sidePanel_->setMaximumWidth(open ? QWIDGETSIZE_MAX : compactWidth_);
    // A splitter that has no width yet is replaced by the view's own width.
    const int total = splitter_->width() > 0 ? splitter_->width() : width();
    if (open) {
        // The width only grows here, so a wider panel chosen by dragging is kept. One dragged
        // narrower than its captions widens again the next time this runs, for example when the
        // view is shown.
        openWidth_ = std::max(openWidth_, OpenWidthForCaptions());
    }
    const int side = open ? openWidth_ : compactWidth_;
    // A total of 1000 and a side of 200 give 800 and 200. The floor of 1 keeps the list's share
    // positive when the panel is wider than the total.
    splitter_->setSizes({std::max(total - side, 1), side});
    RefreshButtons();
}

QToolButton* BaseListView::AddSideAction(QAction* action) {
    auto* button = new QToolButton(sidePanel_);
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sideLayout_->insertWidget(sideLayout_->count() - 1, button);
    sideButtons_.push_back(button);
    // Applied again because the first button makes the panel and its toggle visible, and a longer
    // caption may need a wider panel.
    SetSidePanelOpen(sidePanelOpen_);
    return button;
}

void BaseListView::RefreshButtons() {
    const bool open = sidePanelOpen_;
    // Holds back painting until all buttons have changed style, so the panel does not redraw step
    // by step.
    sidePanel_->setUpdatesEnabled(false);
    for (QToolButton* button : sideButtons_) {
        QAction* action = button->defaultAction();
        Q_ASSERT(action != nullptr);
        button->setToolButtonStyle(open ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        // An open panel already shows the caption; a compact one has only the tooltip to tell what
        // the icon does.
        button->setToolTip(open ? QString() : action->text());
    }
    sidePanel_->setUpdatesEnabled(true);
    // Handle 1 lies between list and panel. It is off while compact, when the panel's width is
    // fixed and a drag would have no effect.
    if (splitter_->count() > 1 && splitter_->handle(1) != nullptr) {
        splitter_->handle(1)->setEnabled(open);
    }
}

void BaseListView::UpdateButtons() {
    const std::size_t n = sideButtons_.size();
    // A plain array, because std::vector<bool> packs its bits and cannot be viewed as a span of
    // bool.
    const auto enabled = std::make_unique<bool[]>(n);
    std::vector<int> heights;
    for (std::size_t i = 0; i < n; ++i) {
        enabled[i] = sideButtons_[i]->defaultAction()->isEnabled();
        heights.push_back(sideButtons_[i]->sizeHint().height());
    }
    const std::vector<int> tops =
        SidePanelRules::StackButtons(std::span<const bool>(enabled.get(), n), heights);
    // The layout stacks the visible buttons from the top.
    for (std::size_t i = 0; i < tops.size(); ++i) {
        // Only the sign of a top is used: tops of 0, -1 and 30 show the first and third button and
        // hide the second.
        sideButtons_[i]->setVisible(tops[i] >= 0);
    }
}

// Runs when the handle is moved, not after setSizes, so putting a refused width back does not call
// it again.
void BaseListView::SplitterMoved() {
    const QList<int> sizes = splitter_->sizes();
    if (sizes.size() < 2) {
        return;
    }
    const int side = sizes[1];
    // The width of both panes together, not of the list alone: sizes of 700 and 300 give a side of
    // 300 and a centre of 1000.
    const int centre = sizes[0] + side;
    if (SidePanelRules::AcceptsWidth(sidePanelOpen_, side, compactWidth_, centre)) {
        openWidth_ = side;
    } else {
        // A refused width is undone by going back to the last accepted one.
        splitter_->setSizes({std::max(centre - openWidth_, 1), openWidth_});
    }
}

void BaseListView::SetTitle(const QString& title, const QIcon& icon) {
    title_->setText(title);
    const int size = Scaled(36);
    picture_->setPixmap(icon.pixmap(size, size));
}

void BaseListView::SetStatus(const QString& status, bool warning) {
    // The full text is kept because the label holds only the shortened one; Status and each new
    // elision read it from here.
    statusText_ = status;
    // The style sheet is set only when it differs, since setting one makes Qt work out the label's
    // style again.
    if (const QString style = warning ? QStringLiteral("color: red;") : QString();
        status_->styleSheet() != style) {
        status_->setStyleSheet(style);
    }
    ElideStatus();
}

void BaseListView::ElideStatus() {
    // A label that is very narrow or not laid out yet counts as 40 pixels wide, so that some of
    // the text survives. The tooltip carries all of it.
    status_->setText(status_->fontMetrics().elidedText(statusText_, Qt::ElideRight,
                                                       std::max(status_->width(), 40)));
    status_->setToolTip(statusText_);
}

void BaseListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The list exists once the view is built; a view without one has no
    // keys to carry.
    if (!filterKeys_) {
        if (QTreeView* tree = GetListTree()) {
            new FilterKeys(search_, tree, timer_, nullptr);
            // Set only once a tree was found: later shows then add no second FilterKeys, while a
            // view still without a list is asked again next time.
            filterKeys_ = true;
        }
    }
    // Another view may have switched the shared state while this one was hidden.
    SetSidePanelOpen(sidePanelOpen_);
    // Must follow SetSidePanelOpen, because the button heights measured here depend on the style
    // set there.
    UpdateButtons();
    // A status set while hidden was cut to the width the label had then;
    // the header is laid out by now.
    ElideStatus();
}

void BaseListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ElideStatus();
}

void BaseListView::SearchTextChanged(const QString& text) {
    debouncer_.TextChanged(StdStr(text), SearchDebouncer::Clock::now());
    searchButton_->setIcon(ToolbarIcon(debouncer_.RightButtonImage() == 63 ? "search" : "clear"));
    // Starting a running timer restarts it, so the pause counts from the last change of the text.
    timer_->start();
}

void BaseListView::SearchTimer() {
    // The timer fires after the pause (coarse timers may fire a little early),
    // so the pause has passed by then.
    if (debouncer_.Due(SearchDebouncer::Clock::now() + SearchDebouncer::kPause)) {
        FilterList();
    }
}

void BaseListView::FillSortMenu() {
    // Deletes the items of the previous opening along with their connections, so the menu follows
    // the tree's present model and sort order.
    sortMenu_->clear();
    QTreeView* tree = GetListTree();
    if (tree == nullptr || tree->model() == nullptr) {
        return;
    }
    QHeaderView* header = tree->header();
    auto* columns = new QActionGroup(sortMenu_);
    for (int c = 0; c < tree->model()->columnCount(); ++c) {
        QAction* item =
            sortMenu_->addAction(tree->model()->headerData(c, Qt::Horizontal).toString());
        item->setCheckable(true);
        item->setChecked(header->sortIndicatorSection() == c);
        columns->addAction(item);
        // Changes the column and keeps the direction in force. With the tree as context, the
        // connection ends when the tree is destroyed.
        connect(item, &QAction::triggered, tree,
                [tree, c] { tree->sortByColumn(c, tree->header()->sortIndicatorOrder()); });
    }
    sortMenu_->addSeparator();
    auto* directions = new QActionGroup(sortMenu_);
    const struct {
        QString caption;
        Qt::SortOrder order;
    } orders[] = {{Tr("strSAscending"), Qt::AscendingOrder},
                  {Tr("strSDescending"), Qt::DescendingOrder}};
    for (const auto& o : orders) {
        QAction* item = sortMenu_->addAction(o.caption);
        item->setCheckable(true);
        item->setChecked(header->sortIndicatorOrder() == o.order);
        directions->addAction(item);
        const Qt::SortOrder order = o.order;
        connect(item, &QAction::triggered, tree, [tree, order] {
            const int section = tree->header()->sortIndicatorSection();
            // A negative section means that no column is sorted yet; the chosen direction then
            // applies to column 0.
            tree->sortByColumn(section < 0 ? 0 : section, order);
        });
    }
}

void BaseListView::FillColumnsMenu() {
    columnsMenu_->clear();
    QTreeView* tree = GetListTree();
    if (tree == nullptr || tree->model() == nullptr) {
        return;
    }
    for (int c = 0; c < tree->model()->columnCount(); ++c) {
        QAction* item =
            columnsMenu_->addAction(tree->model()->headerData(c, Qt::Horizontal).toString());
        item->setCheckable(true);
        item->setChecked(!tree->isColumnHidden(c));
        // Asks the tree for the column's state at the time of the click instead of relying on the
        // item's check mark.
        connect(item, &QAction::triggered, tree,
                [tree, c] { tree->setColumnHidden(c, !tree->isColumnHidden(c)); });
    }
}

QMenu* BaseListView::SortMenu() {
    // Filled here as well as on aboutToShow, so a caller gets current items without opening the
    // menu.
    FillSortMenu();
    return sortMenu_;
}

QMenu* BaseListView::ColumnsMenu() {
    FillColumnsMenu();
    return columnsMenu_;
}

void BaseListView::SelectAllEntries() {
    if (QTreeView* tree = GetListTree()) {
        tree->selectAll();
    }
}

void BaseListView::SelectNoneEntries() {
    if (QTreeView* tree = GetListTree()) {
        tree->clearSelection();
    }
}

// Toggles a single range over all top-level rows: of three rows with the first selected, the
// second and third end up selected. One select call also means one selectionChanged signal instead
// of one per row. Child rows are outside the range and keep their state.
void BaseListView::InvertSelection() {
    QTreeView* tree = GetListTree();
    if (tree == nullptr || tree->model() == nullptr || tree->selectionModel() == nullptr) {
        return;
    }
    QAbstractItemModel* model = tree->model();
    const int rows = model->rowCount();
    const int columns = model->columnCount();
    // An empty model has no valid corner cells from which to build the range.
    if (rows == 0 || columns == 0) {
        return;
    }
    const QItemSelection all(model->index(0, 0), model->index(rows - 1, columns - 1));
    tree->selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

}  // namespace cv
