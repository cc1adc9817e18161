/*
 * Puts a proxy between a file dialog and its file system model that rewrites the display text of
 * the date column and passes other roles and columns through.
 */
#include "console/widgets/common/file_dates.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>

#include "console/models/common/console_dates.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {
namespace {

class ConsoleFileDates final : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || index.column() != kFileDateColumn || files == nullptr) {
            return QIdentityProxyModel::data(index, role);
        }
        // lastModified takes the source model's index, not the proxy's. The offset is added to the
        // seconds below: at UTC+2, 7200 more turn 10:00 UTC into 12:00.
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
    // A proxy already in place is kept, not replaced; a new one has the dialog as its parent,
    // which deletes it.
    if (dynamic_cast<ConsoleFileDates*>(dialog.proxyModel()) == nullptr) {
        dialog.setProxyModel(new ConsoleFileDates(&dialog));
    }
}

QString WidestFileDate() {
    // 27 December 2028, 20:58:58: two-digit day and month, an evening hour.
    return QStr(ConsoleDateTime(UnixToDateTime(1861563538)));
}

}  // namespace cv
