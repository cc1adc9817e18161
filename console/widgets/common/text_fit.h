#pragma once
// Controls sized by the texts they show, so that a longer language cuts
// nothing off.

#include <QSize>
#include <functional>
#include <optional>
#include <string>

class QHeaderView;
class QObject;
class QTabWidget;
class QTreeView;
class QWidget;

namespace cv {

// Every visible section at least as wide as its caption needs, sort arrow
// included; wider sections stay.
void WidenSectionsToCaptions(QHeaderView& header);
// Every visible column at least as wide as its caption and its widest cell
// (of the first thousand rows), so that no text of a short list is cut off;
// wider columns stay.
void WidenColumnsToTexts(QTreeView& view);
// All tabs shown whole on one row, without scroll arrows: the widget asks
// for the width of its tab strip.
void ShowTabsWhole(QTabWidget& tabs);
// Sizes a window before it opens: the size its content asks for, at least
// the preferred one, at most the screen's free room.
void SizeToContent(QWidget& window, const QSize& preferred);
// From now on every dialog of the application opens at least at the size
// its content asks for, its tab strips whole; a file dialog opens large
// enough to show its columns, each at least as wide as its caption and the
// names' column taking the room left, its dates in the console language's
// form. With a place to keep them, each dialog of a name opens at the size it
// last closed at, as the main window does. Ends with the owner.
struct DialogSizes {
    std::function<std::optional<QSize>(const std::string& dialog)> load;
    std::function<void(const std::string& dialog, QSize size)> save;
};
void FitDialogsToContent(QObject& owner, DialogSizes sizes = {});

}  // namespace cv
