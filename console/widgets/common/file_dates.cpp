#include "console/widgets/common/file_dates.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>

#include "console/models/common/console_dates.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {
namespace {

// The file system model's column of the last change.
constexpr int kModifiedColumn = 3;

class ConsoleFileDates final : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || index.column() != kModifiedColumn || files == nullptr) {
            return QIdentityProxyModel::data(index, role);
        }
        const QDateTime when = files->lastModified(mapToSource(index));
        if (!when.isValid()) {
            return QIdentityProxyModel::data(index, role);
        }
        // The wall time of the machine, as the dialog showed it.
        return QStr(
            ConsoleDateTime(UnixToDateTime(when.toSecsSinceEpoch() + when.offsetFromUtc())));
    }
};

}  // namespace

void DateFilesInConsoleForm(QFileDialog& dialog) {
    if (dynamic_cast<ConsoleFileDates*>(dialog.proxyModel()) == nullptr) {
        dialog.setProxyModel(new ConsoleFileDates(&dialog));
    }
}

}  // namespace cv
