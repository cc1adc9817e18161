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
#include <algorithm>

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

void ShowTabsWhole(QTabWidget& tabs) {
    tabs.setUsesScrollButtons(false);
    tabs.setElideMode(Qt::ElideNone);
    tabs.tabBar()->setExpanding(false);
}

namespace {

// Room for the frame the desktop draws around a window.
const QSize kFrameRoom(16, 48);

bool FitsScreen(const QWidget& window) {
    const QScreen* screen =
        window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return true;
    }
    const QSize room = screen->availableGeometry().size() - kFrameRoom;
    return window.width() <= room.width() && window.height() <= room.height();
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
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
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
            for (QTabWidget* tabs : dialog->findChildren<QTabWidget*>()) {
                ShowTabsWhole(*tabs);
            }
            // At least the size its content asks for, at most the screen's
            // free room, whatever size the dialog set itself.
            if (const QSize hint = dialog->sizeHint(); hint.width() > dialog->width() ||
                                                       hint.height() > dialog->height() ||
                                                       !FitsScreen(*dialog)) {
                SizeToContent(*dialog, dialog->size());
            }
        }
        return false;
    }

  private:
    static constexpr const char* kFitted = "cvSizedToContent";

    static void FitFiles(QFileDialog& dialog) {
        SizeToContent(dialog, {900, 560});
        for (QHeaderView* header : dialog.findChildren<QHeaderView*>()) {
            if (header->orientation() != Qt::Horizontal || header->count() == 0) {
                continue;
            }
            WidenSectionsToCaptions(*header);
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

void FitDialogsToContent(QObject& owner) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(new DialogFit(&owner));
    }
}

}  // namespace cv
