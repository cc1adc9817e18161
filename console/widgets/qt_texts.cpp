/*
 * Looks a key up in the console's texts and converts its UTF-8 to a QString.
 */
#include "console/widgets/qt_texts.h"

#include "console/models/console_texts.h"

namespace cv {

QString Tr(std::string_view key) {
    return QStr(ConsoleText(key));
}

}  // namespace cv
