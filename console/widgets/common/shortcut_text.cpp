/*
 * Builds the text a menu shows for a shortcut and places Alt mnemonics in captions. A shortcut
 * text comes from the first key combination alone: the names of its modifiers, then the key's name
 * from a table, or Qt's name as the fallback. The mnemonic part works apart from this and keeps no
 * state of its own, so a caller passes the same used string for each text of a menu in turn.
 */
#include "console/widgets/common/shortcut_text.h"

#include <functional>

#include "console/models/common/console_texts.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {
namespace {

struct KeyName {
    Qt::Key key;
    ShortcutKey name;
};

// Searched from the top, first match wins. Return and the keypad's Enter are two keys to Qt but
// share one name here.
constexpr KeyName kKeyNames[] = {
    {Qt::Key_Delete, ShortcutKey::Del},    {Qt::Key_Insert, ShortcutKey::Ins},
    {Qt::Key_Down, ShortcutKey::Down},     {Qt::Key_Right, ShortcutKey::Right},
    {Qt::Key_Up, ShortcutKey::Up},         {Qt::Key_Left, ShortcutKey::Left},
    {Qt::Key_Home, ShortcutKey::Home},     {Qt::Key_End, ShortcutKey::End},
    {Qt::Key_PageDown, ShortcutKey::PgDn}, {Qt::Key_PageUp, ShortcutKey::PgUp},
    {Qt::Key_Space, ShortcutKey::Space},   {Qt::Key_Return, ShortcutKey::Enter},
    {Qt::Key_Enter, ShortcutKey::Enter},   {Qt::Key_Escape, ShortcutKey::Esc},
    {Qt::Key_Tab, ShortcutKey::Tab},       {Qt::Key_Backspace, ShortcutKey::BkSp},
};

}  // namespace

QString ShortcutText(const QKeySequence& sequence) {
    if (sequence.isEmpty()) {
        return {};
    }
    const QKeyCombination combination = sequence[0];
    QString text;
    const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
    // The modifiers come out as Shift, Ctrl, Alt whatever order they were pressed in. Nothing is
    // put between the parts here, so a separator has to be part of the modifier's name.
    if (mods & Qt::ShiftModifier) {
        text += QStr(ShortcutKeyName(ShortcutKey::Shift));
    }
    if (mods & Qt::ControlModifier) {
        text += QStr(ShortcutKeyName(ShortcutKey::Ctrl));
    }
    if (mods & Qt::AltModifier) {
        text += QStr(ShortcutKeyName(ShortcutKey::Alt));
    }
    const Qt::Key key = combination.key();
    for (const KeyName& k : kKeyNames) {
        if (k.key == key) {
            return text + QStr(ShortcutKeyName(k.name));
        }
    }
    // The key goes into a sequence of its own, without its modifiers, or Qt would write them a
    // second time after ours.
    return text + QKeySequence(key).toString(QKeySequence::PortableText);
}

QString MenuText(const QString& caption, const QKeySequence& sequence) {
    return sequence.isEmpty() ? caption : caption + QLatin1Char('\t') + ShortcutText(sequence);
}

}  // namespace cv

namespace cv {

QString WithMnemonic(const QString& text, QString& used) {
    if (text.contains(QLatin1Char('&'))) {
        return text;
    }
    const auto free = [&](qsizetype i) {
        return text[i].isLetterOrNumber() && !used.contains(text[i].toLower());
    };
    // The underline runs through the tail of these: the mark would not show.
    const auto shows = [&](qsizetype i) {
        return !QStringLiteral("gjpqy").contains(text[i].toLower());
    };
    const auto wordStart = [&](qsizetype i) { return i == 0 || text[i - 1].isSpace(); };
    qsizetype chosen = -1;
    // The start of a word reads best; any other letter will do; a letter
    // whose mark does not show is the last choice.
    const std::function<bool(qsizetype)> choices[] = {
        [&](qsizetype i) { return wordStart(i) && shows(i); },
        [&](qsizetype i) { return shows(i); },
        [&](qsizetype i) { return wordStart(i); },
        [](qsizetype) { return true; },
    };
    // Each rule scans the whole text before the next weaker one gets its turn, and a hit ends both
    // loops. "Copy" with "c" already used: no free letter starts a word, so the second rule takes
    // the o, giving "C&opy" and used "co".
    for (const auto& choice : choices) {
        for (qsizetype i = 0; i < text.size() && chosen < 0; ++i) {
            if (free(i) && choice(i)) {
                chosen = i;
            }
        }
    }
    // An empty text, or one whose letters and digits are all taken, stays unmarked and adds
    // nothing to used.
    if (chosen < 0) {
        return text;
    }
    used += text[chosen].toLower();
    QString marked = text;
    marked.insert(chosen, QLatin1Char('&'));
    return marked;
}

}  // namespace cv
