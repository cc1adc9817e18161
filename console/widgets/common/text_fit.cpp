#include "console/widgets/common/text_fit.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>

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

void SizeToContent(QWidget& window, const QSize& preferred) {
    if (QLayout* layout = window.layout()) {
        layout->activate();
    }
    QSize size = preferred.expandedTo(window.sizeHint()).expandedTo(window.minimumSizeHint());
    const QScreen* screen =
        window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        // Room for the frame the desktop draws around the window.
        const QSize room = screen->availableGeometry().size() - QSize(16, 48);
        size = size.boundedTo(room);
    }
    window.resize(size);
}

}  // namespace cv
