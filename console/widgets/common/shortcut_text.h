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
// The text with an Alt mnemonic on the first letter, preferably one starting
// a word, that no text of the same menu has taken yet (used, in lower case;
// the chosen letter is added). A letter whose tail hides the underline
// (g, j, p, q, y) is taken only when no other is free. A text with a
// mnemonic of its own stays.
QString WithMnemonic(const QString& text, QString& used);

}  // namespace cv
