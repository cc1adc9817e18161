#include "console/widgets/common/icons.h"

#include <QApplication>
#include <QStyle>

namespace cv {
namespace {

struct IconName {
    int index;
    std::string_view name;
    const char* theme;
    QStyle::StandardPixmap fallback;
};

constexpr IconName kIcons[] = {
    {119, "", "computer", QStyle::SP_ComputerIcon},
    {23, "", "drive-harddisk", QStyle::SP_DriveHDIcon},
    {61, "", "system-users", QStyle::SP_DirHomeIcon},
    {103, "", "folder", QStyle::SP_DirIcon},
    {58, "", "text-x-generic", QStyle::SP_FileDialogDetailedView},
    {102, "", "dialog-information", QStyle::SP_MessageBoxInformation},
    {79, "", "preferences-system", QStyle::SP_FileDialogInfoView},
    {88, "", "dialog-password", QStyle::SP_DialogApplyButton},
    {111, "", "x-office-document", QStyle::SP_FileIcon},
    {118, "", "system-users", QStyle::SP_DirHomeIcon},
    {36, "btnMenu", "format-justify-fill", QStyle::SP_ToolBarHorizontalExtensionButton},
    {63, "search", "edit-find", QStyle::SP_FileDialogContentsView},
    {8, "clear", "edit-clear", QStyle::SP_LineEditClearButton},
    {-1, "acRefresh", "view-refresh", QStyle::SP_BrowserReload},
    {-1, "btnManage", "preferences-system", QStyle::SP_FileDialogInfoView},
    {-1, "btnTools", "applications-utilities", QStyle::SP_DriveNetIcon},
    {-1, "btnHelp", "help-browser", QStyle::SP_DialogHelpButton},
    {-1, "btnLogin", "system-log-out", QStyle::SP_DialogOkButton},
    {-1, "about", "dialog-password", QStyle::SP_MessageBoxInformation},
    {-1, "acUserAdd", "list-add", QStyle::SP_FileDialogNewFolder},
    {-1, "acUserEdit", "document-properties", QStyle::SP_FileDialogDetailedView},
    {-1, "acUserDelete", "edit-delete", QStyle::SP_TrashIcon},
    {-1, "acUserDuplicate", "edit-copy", QStyle::SP_FileLinkIcon},
    {-1, "acUserDisconnect", "network-offline", QStyle::SP_BrowserStop},
    {-1, "acUserReset2FA", "dialog-password", QStyle::SP_DialogResetButton},
    {-1, "acUserSynchronize", "emblem-synchronizing", QStyle::SP_BrowserReload},
    {-1, "acAlertAdd", "list-add", QStyle::SP_FileDialogNewFolder},
    {-1, "acAlertEdit", "document-properties", QStyle::SP_FileDialogDetailedView},
    {-1, "acAlertDelete", "edit-delete", QStyle::SP_TrashIcon},
    {15, "", "object-select", QStyle::SP_DialogApplyButton},
    {25, "", "folder", QStyle::SP_DirIcon},
    {100, "", "text-x-generic", QStyle::SP_FileIcon},
    {86, "", "dialog-password", QStyle::SP_DialogApplyButton},
    {-1, "acAssignFile", "document-send", QStyle::SP_ArrowRight},
    {-1, "acPermissionNew", "list-add", QStyle::SP_FileDialogNewFolder},
    {-1, "acPermissionEdit", "document-properties", QStyle::SP_FileDialogDetailedView},
    {-1, "acPermissionDelete", "edit-delete", QStyle::SP_TrashIcon},
    {-1, "acFileAdd", "document-new", QStyle::SP_FileIcon},
    {-1, "acPermissions", "security-high", QStyle::SP_DialogApplyButton},
    {-1, "acFileEdit", "document-properties", QStyle::SP_FileDialogInfoView},
    {-1, "acFileDelete", "edit-delete", QStyle::SP_TrashIcon},
    {-1, "acFileRename", "document-edit", QStyle::SP_FileDialogDetailedView},
    {-1, "acLogOpen", "document-open", QStyle::SP_DialogOpenButton},
    {-1, "acLogExport", "document-save-as", QStyle::SP_DialogSaveButton},
    {-1, "acLogFilter", "view-filter", QStyle::SP_FileDialogContentsView},
    {-1, "rpCreateReport", "document-new", QStyle::SP_FileDialogNewFolder},
    {-1, "rpGenerate", "x-office-document", QStyle::SP_FileIcon},
    {-1, "rpExport", "document-save-as", QStyle::SP_DialogSaveButton},
};

QIcon MakeIcon(const IconName& icon) {
    return QIcon::fromTheme(QString::fromLatin1(icon.theme),
                            QApplication::style()->standardIcon(icon.fallback));
}

}  // namespace

void InitIconTheme() {
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
}

QIcon ConsoleIcon(int imageIndex) {
    for (const IconName& icon : kIcons) {
        if (icon.index == imageIndex && icon.index >= 0) {
            return MakeIcon(icon);
        }
    }
    return {};
}

QIcon ToolbarIcon(std::string_view name) {
    for (const IconName& icon : kIcons) {
        if (icon.name == name) {
            return MakeIcon(icon);
        }
    }
    return {};
}

}  // namespace cv
