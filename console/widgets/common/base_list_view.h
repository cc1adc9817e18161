#pragma once
// The frame every view of the main window shares: a header with picture,
// title and status line; a search box with the sort, columns and select
// menus; the list; and a side panel of action buttons that all views show
// open (icons with captions) or compact (icons only).

#include <QWidget>
#include <string>
#include <vector>

#include "console/models/common/list_view_model.h"
#include "console/models/common/shown_view.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QSplitter;
class QTimer;
class QToolButton;
class QTreeView;
class QVBoxLayout;

namespace cv {

class BaseListView : public QWidget {
  public:
    // sidePanelOpen: whether the side panels show their captions, shared by
    // every view (the console's ConsoleShell::sidePanelOpen).
    BaseListView(bool& sidePanelOpen, QWidget* parent = nullptr);
    ~BaseListView() override;

    // What each view fills in, in this order of the frame's calls.
    // Shows the side-panel buttons whose actions are enabled.
    virtual void UpdateButtons();
    // Empties the view's list.
    virtual void ClearList() {}
    // The view's main list; none in a view without one.
    virtual QTreeView* GetListTree() { return nullptr; }
    // Fills the list from the console's model.
    virtual void PopulateList() {}
    // What the window's action rules ask of the view while it is shown.
    virtual ShownView Shown() const = 0;
    // The search text changed; by default the list is filled again.
    virtual void FilterList() { PopulateList(); }

    // Reads the view's texts again in the language in force; a view with
    // texts of its own adds them and calls this one.
    virtual void RetranslateUi();

    // Pictures, captions and hints of the side-panel buttons follow the
    // panel's state.
    void RefreshButtons();
    // A button on the side panel for the action.
    QToolButton* AddSideAction(QAction* action);
    // Opens or closes the side panel of this view (the state is shared).
    void SetSidePanelOpen(bool open);
    bool SidePanelOpen() const noexcept;

    QLineEdit* SearchBox() const noexcept { return search_; }
    // The search box and the menus; a view without a list hides them.
    void SetToolStripVisible(bool visible);
    // The search text in force (trimmed).
    const std::string& SearchTerm() const noexcept { return debouncer_.Term(); }
    void SetTitle(const QString& title, const QIcon& icon);
    // A warning shows in red.
    void SetStatus(const QString& status, bool warning = false);
    QString Status() const { return statusText_; }

    // The select actions, for tests and the view's own menus; by default
    // they select rows of GetListTree.
    virtual void SelectAllEntries();
    virtual void SelectNoneEntries();
    virtual void InvertSelection();
    // Rebuilds the sort and columns menus (they are rebuilt on every opening).
    QMenu* SortMenu();
    QMenu* ColumnsMenu();

  protected:
    // Where a view puts its list.
    QVBoxLayout* CentreLayout() const noexcept { return centreLayout_; }
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // The id of the object last focused in the list.
    std::string lastId_;

  private:
    void SearchTextChanged(const QString& text);
    void SearchTimer();
    void FillSortMenu();
    void FillColumnsMenu();
    void SplitterMoved();
    void ElideStatus();
    int Scaled(int value) const;
    // The open panel's width that shows every button's caption whole.
    int OpenWidthForCaptions() const;

    bool& sidePanelOpen_;
    SearchDebouncer debouncer_;
    QTimer* timer_ = nullptr;
    QLabel* picture_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QString statusText_;
    QToolButton* btnMenu_ = nullptr;
    QToolButton* btnSort_ = nullptr;
    QToolButton* btnColumns_ = nullptr;
    QToolButton* btnSelect_ = nullptr;
    std::vector<QAction*> selectActions_;
    QLineEdit* search_ = nullptr;
    bool filterKeys_ = false;
    QAction* searchButton_ = nullptr;
    QMenu* sortMenu_ = nullptr;
    QMenu* columnsMenu_ = nullptr;
    QMenu* selectMenu_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QWidget* sidePanel_ = nullptr;
    QVBoxLayout* sideLayout_ = nullptr;
    QVBoxLayout* centreLayout_ = nullptr;
    QWidget* strip_ = nullptr;
    std::vector<QToolButton*> sideButtons_;
    int openWidth_ = 0;
    int compactWidth_ = 0;
};

}  // namespace cv
