#pragma once
// The console's texts as the widgets use them, and its dates as Qt's.

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTranslator>
#include <string>
#include <string_view>

#include "console/models/common/console_texts.h"
#include "platform/datetime.h"

namespace cv {

// The text of a key in the console's language.
QString Tr(std::string_view key);
// The pattern of the console language's dates for a date editor, the one
// the lists and reports show their dates in.
QString ConsoleDateFormat();
// Qt's locale of a console language: month and day names, date formats.
QLocale ConsoleLocale(TextLanguage language);
// Switches the console's texts and Qt's locale to the language; open windows
// take the locale at once, so that date pickers name months in it.
void UseConsoleLanguage(TextLanguage language);

// Qt's own captions (the standard buttons of dialogs and message boxes, the
// edit menu of text boxes, the file dialog and its list of files) from the
// console's table, read each time a control is made, so that they follow the
// console's language.
class ConsoleQtTranslator final : public QTranslator {
  public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }
};
// Switches the console to the language at once: the shared texts are read
// again and every window gets a QEvent::LanguageChange, which reaches each of
// its widgets; a widget that shows texts reads them again in its
// RetranslateUi(), called from its changeEvent.
void ApplyConsoleLanguage(TextLanguage language);

// UTF-8 to QString.
inline QString QStr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string StdStr(const QString& text) {
    return text.toStdString();
}

// The day of a date value, and a day as a date value (midnight).
inline QDate QDateOf(TDateTime value) {
    const DateParts d = DecodeDate(value);
    return {d.year, d.month, d.day};
}
inline TDateTime DateOfQDate(const QDate& date) {
    return EncodeDate(date.year(), date.month(), date.day());
}

}  // namespace cv
