#include "console/widgets/common/qt_texts.h"

#include "console/models/common/console_texts.h"

namespace cv {

QString Tr(std::string_view key) {
    return QStr(ConsoleText(key));
}

}  // namespace cv
