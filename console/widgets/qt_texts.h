#pragma once
// The console's texts as the widgets use them.

#include <QString>
#include <string>
#include <string_view>

namespace cv {

// The text of a key in the console's language.
QString Tr(std::string_view key);
// UTF-8 to QString.
inline QString QStr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string StdStr(const QString& text) {
    return text.toStdString();
}

}  // namespace cv
