/*
 * Compares the room each shown text has with the room it needs in its own font and style, and
 * returns one line of text for each finding. CutTexts walks a window through ForEachShown and
 * gives each widget to the check for its class; a check answers with nothing or with a reason, and
 * WhereIs adds the place. Cells are not widgets, so CutCells has to be called for each list on its
 * own. The window must be shown and laid out first: hidden widgets are passed over, so a window
 * not yet shown gives an empty result.
 */
#pragma once
// The checks of a window for captions cut off, as a person sees it: labels,
// buttons, group titles, tabs, column headings and list cells too narrow or
// too short for their text, or hidden in part by a parent.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegion>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTableView>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cv::test {

// A text as a person reads it: the marks of shortcut keys gone.
inline QString Bare(QString text) {
    // A doubled mark stands for a real "&", so it is parked as a control character while the
    // single marks are removed. "Save && E&xit" becomes "Save & Exit"; without the parking both
    // would be lost.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text.trimmed();
}

// The widget's object names up to its window, for a failure message.
inline std::string WhereIs(const QWidget* widget) {
    std::string path;
    // Each parent is put in front, so the path reads from the window down, and a widget without an
    // object name gives its class: "UserDialog/QGroupBox/nameLabel". The window itself is
    // included, its own parents are not.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const std::string name = w->objectName().isEmpty() ? w->metaObject()->className()
                                                           : w->objectName().toStdString();
        path = path.empty() ? name : name + "/" + path;
        if (w->isWindow()) {
            break;
        }
    }
    return path;
}

// With AutoText the label decides from the text itself whether it is rich; the same Qt function is
// asked here, so that the text is measured the way it is drawn.
inline bool IsRich(const QLabel& label) {
    return label.textFormat() == Qt::RichText ||
           (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
}

// Runs at on each widget shown inside the window, parents before their
// children; hidden widgets and other windows are passed with all they hold.
inline void ForEachShown(QWidget& root, const std::function<void(QWidget*)>& at) {
    const std::function<void(QWidget*)> visit = [&](QWidget* w) {
        if (!w->isVisible() || w->isWindow()) {
            return;
        }
        at(w);
        // Walks the live list of children, so the callback must not add, delete or reparent
        // widgets.
        for (QObject* child : w->children()) {
            if (auto* widget = qobject_cast<QWidget*>(child)) {
                visit(widget);
            }
        }
    };
    // Starts with the children because visit turns back at a window, and the root usually is one;
    // starting at the root would then find nothing.
    for (QObject* child : root.children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            visit(widget);
        }
    }
}

// Begins at the parent, so a scroll area does not count as lying inside itself, and stops at the
// window.
inline bool InScrolledArea(const QWidget& widget) {
    for (const QWidget* p = widget.parentWidget(); p != nullptr && !p->isWindow();
         p = p->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(p) != nullptr) {
            return true;
        }
    }
    return false;
}

// The part of the rectangle a parent or the window's edge hides; none
// inside a scrolled area, whose hidden part is scrolled to.
inline bool HiddenInPart(const QWidget& widget, const QRect& rect) {
    // The rectangle has to be in the widget's own coordinates, as visibleRegion is. An empty
    // rectangle leaves nothing to subtract from and counts as not hidden.
    return !InScrolledArea(widget) && !QRegion(rect).subtracted(widget.visibleRegion()).isEmpty();
}

inline std::optional<std::string> LabelCut(const QLabel& label) {
    const QString text = label.text();
    if (text.isEmpty() || !label.pixmap().isNull()) {
        return std::nullopt;
    }
    // Cut on purpose to the room, the whole text in the tooltip.
    if (text.contains(QChar(0x2026)) && !label.toolTip().isEmpty()) {
        return std::nullopt;
    }
    const int margin = label.margin();
    // The frame is already outside contentsRect; the margin comes off all four sides and a
    // positive indent off the left. Contents of 100x20 with margin 2 and indent 10 leave 86x16.
    QRect room = label.contentsRect().adjusted(margin, margin, -margin, -margin);
    if (label.indent() > 0) {
        room.adjust(label.indent(), 0, 0, 0);
    }
    QSize needed;
    if (IsRich(label)) {
        QTextDocument document;
        document.setDefaultFont(label.font());
        // A text document has a margin by default that the label doesn't draw; left in, it would
        // make every rich text seem too large.
        document.setDocumentMargin(0);
        document.setHtml(text);
        // The width has to be set before the size is read, because the height follows from where
        // the lines break.
        if (label.wordWrap()) {
            document.setTextWidth(room.width());
        }
        needed = QSize(static_cast<int>(std::ceil(label.wordWrap() ? document.size().width()
                                                                   : document.idealWidth())),
                       static_cast<int>(std::ceil(document.size().height())));
    } else {
        // A label hides the "&" of a shortcut only when it has a buddy. Without one the sign is
        // drawn and has to be counted.
        const int flags = (label.wordWrap() ? Qt::TextWordWrap : 0) |
                          (label.buddy() != nullptr ? Qt::TextShowMnemonic : 0);
        // 100000 stands for no limit: a wrapped text is held to the room's width and may grow in
        // height, any other may grow both ways.
        needed = label.fontMetrics()
                     .boundingRect(label.wordWrap() ? QRect(0, 0, room.width(), 100000)
                                                    : QRect(0, 0, 100000, 100000),
                                   flags, text)
                     .size();
    }
    // One pixel is allowed for rounding: in a room 100 wide a text of 101 passes and one of 102 is
    // reported.
    if (needed.width() > room.width() + 1 || needed.height() > room.height() + 1) {
        return "needs " + std::to_string(needed.width()) + "x" + std::to_string(needed.height()) +
               ", has " + std::to_string(room.width()) + "x" + std::to_string(room.height());
    }
    // Only the place where the text is drawn has to be visible, not the whole label. A
    // left-aligned text 60 wide in a label 200 wide passes even if the parent shows just 150 of
    // it.
    const QRect drawn = QStyle::alignedRect(label.layoutDirection(), label.alignment(),
                                            needed.boundedTo(room.size()), room);
    if (HiddenInPart(label, drawn)) {
        return std::string("hidden in part by its parent");
    }
    return std::nullopt;
}

inline std::optional<std::string> ButtonCut(const QAbstractButton& button) {
    const QString text = Bare(button.text());
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const auto* tool = qobject_cast<const QToolButton*>(&button);
    // Such a button draws its icon alone; its text is never on the screen and can't be cut.
    if (tool != nullptr && tool->toolButtonStyle() == Qt::ToolButtonIconOnly) {
        return std::nullopt;
    }
    const QSize hint = button.sizeHint();
    // A button at least as wide as its hint has room enough. A narrower one is reported at once
    // unless it is a push button, which gets the closer count below.
    if (button.width() < hint.width()) {
        const auto* push = qobject_cast<const QPushButton*>(&button);
        if (push == nullptr) {
            return "needs " + std::to_string(hint.width()) + " wide, has " +
                   std::to_string(button.width());
        }
        // A push button's hint has room around its caption to spare.
        QStyleOptionButton option;
        // Filled in by hand, since the button's own initStyleOption is protected. The style needs
        // it to tell the room inside the frame.
        option.initFrom(push);
        option.text = push->text();
        option.icon = push->icon();
        option.iconSize = push->iconSize();
        const QRect contents =
            push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        // Adds up what stands side by side: caption, icon with a gap of 4, menu arrow. A caption
        // of 60 with an icon of 16 needs 80, so contents 78 wide are reported.
        int needed = push->fontMetrics().horizontalAdvance(text);
        if (!push->icon().isNull()) {
            needed += push->iconSize().width() + 4;
        }
        if (push->menu() != nullptr) {
            needed += push->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, push);
        }
        if (needed > contents.width()) {
            return "needs " + std::to_string(needed) + " for its caption, has " +
                   std::to_string(contents.width());
        }
    }
    // Only an area of the hint's size from the top left corner has to be visible; the part of a
    // stretched button beyond it may be hidden.
    if (HiddenInPart(button, QRect(QPoint(0, 0), hint.boundedTo(button.size())))) {
        return std::string("hidden in part by its parent");
    }
    return std::nullopt;
}

inline std::optional<std::string> GroupTitleCut(const QGroupBox& group) {
    if (group.title().isEmpty()) {
        return std::nullopt;
    }
    QStyleOptionGroupBox option;
    option.initFrom(&group);
    option.text = group.title();
    // The style places the title by the parts switched on here: a check box moves it to the side,
    // so leaving that flag out would give the wrong rectangle.
    option.subControls = QStyle::SC_GroupBoxLabel;
    if (group.isCheckable()) {
        option.subControls |= QStyle::SC_GroupBoxCheckBox;
    }
    option.lineWidth = 1;
    const QRect title = group.style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                      QStyle::SC_GroupBoxLabel, &group);
    // Two ways to be cut: the title runs past the box's right edge, or the style gave it a
    // rectangle narrower than its text.
    if (title.right() > group.rect().right() ||
        title.width() < group.fontMetrics().horizontalAdvance(Bare(group.title()))) {
        return "title needs " + std::to_string(title.right()) + ", box ends at " +
               std::to_string(group.rect().right());
    }
    return std::nullopt;
}

// Answers with the first tab cut off, so others after it stay unreported until that one fits. A
// negative left edge means the bar has been scrolled past the tab's beginning.
inline std::optional<std::string> TabCut(const QTabBar& bar) {
    for (int i = 0; i < bar.count(); ++i) {
        if (!bar.isTabVisible(i)) {
            continue;
        }
        const QRect tab = bar.tabRect(i);
        if (tab.width() < bar.fontMetrics().horizontalAdvance(Bare(bar.tabText(i))) ||
            tab.right() > bar.rect().right() || tab.left() < 0) {
            return "tab \"" + bar.tabText(i).toStdString() + "\" cut off";
        }
    }
    return std::nullopt;
}

inline std::optional<std::string> CaptionsCut(const QHeaderView& header) {
    if (header.orientation() != Qt::Horizontal || header.model() == nullptr) {
        return std::nullopt;
    }
    const QFontMetrics metrics(header.font());
    for (int i = 0; i < header.count(); ++i) {
        // Both headerData and sectionSize take the logical index, so caption and width belong
        // together even after columns were moved.
        const QString caption = header.model()->headerData(i, Qt::Horizontal).toString();
        // A hidden section has the size 0 and would otherwise be reported for any caption.
        if (!header.isSectionHidden(i) &&
            header.sectionSize(i) < metrics.horizontalAdvance(caption)) {
            return "column \"" + caption.toStdString() + "\" is " +
                   std::to_string(header.sectionSize(i)) + " wide";
        }
    }
    return std::nullopt;
}

// Each caption cut off on the window: what and where.
inline std::vector<std::string> CutTexts(QWidget& root) {
    std::vector<std::string> cut;
    ForEachShown(root, [&](QWidget* w) {
        std::optional<std::string> found;
        QString text;
        // None of these classes derives from another, so the order of the branches doesn't matter.
        // Tabs and headers leave the text empty, because their reason already names the tab or
        // column.
        if (const auto* label = qobject_cast<QLabel*>(w)) {
            found = LabelCut(*label);
            text = label->text();
        } else if (const auto* button = qobject_cast<QAbstractButton*>(w)) {
            found = ButtonCut(*button);
            text = button->text();
        } else if (const auto* group = qobject_cast<QGroupBox*>(w)) {
            found = GroupTitleCut(*group);
            text = group->title();
        } else if (const auto* bar = qobject_cast<QTabBar*>(w)) {
            found = TabCut(*bar);
        } else if (const auto* header = qobject_cast<QHeaderView*>(w)) {
            found = CaptionsCut(*header);
        }
        if (found) {
            cut.push_back(WhereIs(w) + " \"" + text.toStdString() + "\": " + *found);
        }
    });
    return cut;
}

// Each cell of the list's shown rows whose text is wider than its column
// (the view then cuts it with "..."): what and where.
inline std::vector<std::string> CutCells(const QAbstractItemView& view) {
    std::vector<std::string> cut;
    const QAbstractItemModel* model = view.model();
    if (model == nullptr) {
        return cut;
    }
    // In the viewport's coordinates, the same that visualRect answers in.
    const QRect shown = view.viewport()->rect();
    const auto* tree = qobject_cast<const QTreeView*>(&view);
    const auto* table = qobject_cast<const QTableView*>(&view);
    // Only trees and tables are asked; in any other view each text is measured as a single line.
    const bool wraps =
        (tree != nullptr && tree->wordWrap()) || (table != nullptr && table->wordWrap());
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            for (int column = 0; column < model->columnCount(parent); ++column) {
                const QModelIndex cell = model->index(row, column, parent);
                const QRect rect = view.visualRect(cell);
                const QString text = cell.data(Qt::DisplayRole).toString();
                // Cells scrolled out of sight are passed over, so a long list is checked only
                // where it stands now. A cell shown in part is measured in full.
                if (text.isEmpty() || !rect.isValid() || !rect.intersects(shown)) {
                    continue;
                }
                QStyleOptionViewItem option;
                option.initFrom(&view);
                option.rect = rect;
                option.text = text;
                option.features |= QStyleOptionViewItem::HasDisplay;
                // Icon and check box take their space from the text, so the style has to know of
                // them before it is asked for the text's room.
                if (!cell.data(Qt::DecorationRole).isNull()) {
                    option.features |= QStyleOptionViewItem::HasDecoration;
                    option.decorationSize =
                        view.iconSize().isValid() ? view.iconSize() : QSize(16, 16);
                }
                if (cell.data(Qt::CheckStateRole).isValid()) {
                    option.features |= QStyleOptionViewItem::HasCheckIndicator;
                }
                const QRect room =
                    view.style()->subElementRect(QStyle::SE_ItemViewItemText, &option, &view);
                // A cell may bring its own font, and a bold one is wider than the view's.
                const QFont font = cell.data(Qt::FontRole).isValid()
                                       ? cell.data(Qt::FontRole).value<QFont>()
                                       : view.font();
                // The style leaves a margin of its own inside the text's room.
                const int margin =
                    view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
                // The margin comes off both sides: with a style margin of 2 it is 3, so a room of
                // 100 leaves 94 and a text of 95 is reported.
                const int width = room.width() - 2 * margin;
                // A list that wraps its texts cuts one only when its row is too
                // short for the lines (or a word is wider than the column).
                const QSize needed =
                    wraps ? QFontMetrics(font)
                                .boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text)
                                .size()
                          : QSize(QFontMetrics(font).horizontalAdvance(text), 0);
                // Without wrapping the needed height is 0 and the width alone decides. With it,
                // three lines of 15 need 45 and are cut in a room 30 high.
                if (needed.width() > width || needed.height() > room.height()) {
                    cut.push_back(WhereIs(&view) + " \"" + text.toStdString() + "\": cell " +
                                  std::to_string(row) + "," + std::to_string(column) + " is " +
                                  std::to_string(room.width()) + " wide");
                }
            }
            // The rows below a row shown open.
            if (const QModelIndex first = model->index(row, 0, parent);
                tree != nullptr && tree->isExpanded(first)) {
                // Tree views hang child rows on the index in column 0. Closed branches are not
                // entered.
                walk(first);
            }
        }
    };
    // Starts at the view's root and not the model's, since a view may show just one branch of its
    // model.
    walk(view.rootIndex());
    return cut;
}

}  // namespace cv::test
