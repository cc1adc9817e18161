#pragma once
// Shortcut texts of menus in the console's language ("Strg+F" in German),
// written with the console's own key names.

#include <QKeySequence>
#include <QString>

namespace cv {

// The first key combination of the sequence; keys without a name of ours
// keep Qt's name.
QString ShortcutText(const QKeySequence& sequence);
// A menu text that shows the caption and the shortcut text after a tab, as
// menus lay them out.
QString MenuText(const QString& caption, const QKeySequence& sequence);

}  // namespace cv
