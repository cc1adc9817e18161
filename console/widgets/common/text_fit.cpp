#include "console/widgets/common/text_fit.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "console/widgets/common/file_dates.h"

namespace cv {

void WidenSectionsToCaptions(QHeaderView& header) {
    for (int section = 0; section < header.count(); ++section) {
        if (header.isSectionHidden(section)) {
            continue;
        }
        const int needed = header.sectionSizeHint(section);
        if (needed > header.sectionSize(section)) {
            header.resizeSection(section, needed);
        }
    }
}

void WidenColumnsToTexts(QTreeView& view) {
    QHeaderView& header = *view.header();
    WidenSectionsToCaptions(header);
    const QAbstractItemView& cells = view;
    for (int column = 0; column < header.count(); ++column) {
        if (!header.isSectionHidden(column)) {
            view.setColumnWidth(
                column, std::max(view.columnWidth(column), cells.sizeHintForColumn(column)));
        }
    }
}

void ShowTabsWhole(QTabWidget& tabs) {
    tabs.setUsesScrollButtons(false);
    tabs.setElideMode(Qt::ElideNone);
    tabs.tabBar()->setExpanding(false);
}

namespace {

// Room for the frame the desktop draws around a window.
const QSize kFrameRoom(16, 48);

// Whether a window of that size (its own, by default) fits the screen's
// free room with its frame.
bool FitsScreen(const QWidget& window, QSize size = {}) {
    const QScreen* screen =
        window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return true;
    }
    if (!size.isValid()) {
        size = window.size();
    }
    const QSize room = screen->availableGeometry().size() - kFrameRoom;
    return size.width() <= room.width() && size.height() <= room.height();
}

}  // namespace

void SizeToContent(QWidget& window, const QSize& preferred) {
    if (QLayout* layout = window.layout()) {
        layout->activate();
    }
    QSize size = preferred.expandedTo(window.sizeHint()).expandedTo(window.minimumSizeHint());
    const QScreen* screen =
        window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QSize room = screen->availableGeometry().size() - kFrameRoom;
        size = size.boundedTo(room);
    }
    window.resize(size);
}

namespace {

class DialogFit final : public QObject {
  public:
    DialogFit(QObject& owner, DialogSizes sizes) : QObject(&owner), sizes_(std::move(sizes)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched->isWidgetType()) {
            KeepSize(*static_cast<QWidget*>(watched));
            return false;
        }
        if (event->type() != QEvent::Show || !watched->isWidgetType()) {
            return false;
        }
        if (auto* files = qobject_cast<QFileDialog*>(watched)) {
            DateFilesInConsoleForm(*files);
            FitFiles(*files);
        } else if (auto* dialog = qobject_cast<QDialog*>(watched);
                   dialog != nullptr && qobject_cast<QMessageBox*>(dialog) == nullptr &&
                   !dialog->property(kFitted).toBool()) {
            // Once: a size the person chose later stays.
            dialog->setProperty(kFitted, true);
            const QList<QTabWidget*> pages = dialog->findChildren<QTabWidget*>();
            for (QTabWidget* tabs : pages) {
                ShowTabsWhole(*tabs);
            }
            // On a screen too narrow for a strip of tabs whole, the strip
            // scrolls instead, so that the dialog and its buttons stay on it.
            if (QLayout* layout = dialog->layout()) {
                layout->activate();
            }
            if (!FitsScreen(*dialog, dialog->minimumSizeHint())) {
                for (QTabWidget* tabs : pages) {
                    tabs->setUsesScrollButtons(true);
                    tabs->updateGeometry();
                }
                // The narrower strip counts before the size is taken.
                if (QLayout* layout = dialog->layout()) {
                    layout->invalidate();
                    layout->activate();
                }
            }
            // The size the person left the dialog of that name at, when
            // kept; at least the size its content asks for, at most the
            // screen's free room, whatever size the dialog set itself.
            if (const std::optional<QSize> kept = KeptSize(*dialog)) {
                SizeToContent(*dialog, *kept);
            } else if (const QSize hint = dialog->sizeHint(); hint.width() > dialog->width() ||
                                                              hint.height() > dialog->height() ||
                                                              !FitsScreen(*dialog)) {
                SizeToContent(*dialog, dialog->size());
            }
        }
        return false;
    }

  private:
    static constexpr const char* kFitted = "cvSizedToContent";

    // A dialog the fit sized, closed: its size is kept under its name, as
    // the main window's is. A message box and a file dialog keep none.
    void KeepSize(QWidget& widget) const {
        auto* dialog = qobject_cast<QDialog*>(&widget);
        if (!sizes_.save || dialog == nullptr || !dialog->property(kFitted).toBool() ||
            qobject_cast<QFileDialog*>(dialog) != nullptr || dialog->objectName().isEmpty() ||
            (dialog->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0) {
            return;
        }
        try {
            sizes_.save(dialog->objectName().toStdString(), dialog->size());
        } catch (const std::exception&) {
            // A settings file that cannot be written costs the size only.
        }
    }

    std::optional<QSize> KeptSize(const QDialog& dialog) const {
        if (!sizes_.load || dialog.objectName().isEmpty()) {
            return std::nullopt;
        }
        try {
            return sizes_.load(dialog.objectName().toStdString());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    DialogSizes sizes_;

    static void FitFiles(QFileDialog& dialog) {
        SizeToContent(dialog, {900, 560});
        for (QHeaderView* header : dialog.findChildren<QHeaderView*>()) {
            if (header->orientation() != Qt::Horizontal || header->count() == 0) {
                continue;
            }
            WidenSectionsToCaptions(*header);
            // The dates as the console writes them, whole.
            if (header->count() > kFileDateColumn && header->parentWidget() != nullptr) {
                const int date =
                    header->parentWidget()->fontMetrics().horizontalAdvance(WidestFileDate()) + 24;
                header->resizeSection(kFileDateColumn,
                                      std::max(header->sectionSize(kFileDateColumn), date));
            }
            int others = 0;
            for (int section = 1; section < header->count(); ++section) {
                others += header->isSectionHidden(section) ? 0 : header->sectionSize(section);
            }
            const int room = header->width() > 0 ? header->width() : dialog.width() * 3 / 4;
            header->resizeSection(0, std::max(header->sectionSize(0), room - others));
        }
    }
};

}  // namespace

void FitDialogsToContent(QObject& owner, DialogSizes sizes) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(new DialogFit(owner, std::move(sizes)));
    }
}

}  // namespace cv
