#pragma once
// The console's texts as the widgets use them, and its dates as Qt's.

#include <QDate>
#include <QString>
#include <string>
#include <string_view>

#include "console/models/common/console_texts.h"
#include "platform/datetime.h"

namespace cv {

// The text of a key in the console's language.
QString Tr(std::string_view key);
// Switches the console to the language at once: the shared texts are read
// again and every window gets a QEvent::LanguageChange, which reaches each of
// its widgets; a widget that shows texts reads them again in its
// RetranslateUi(), called from its changeEvent.
void ApplyConsoleLanguage(ConsoleLanguage language);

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
