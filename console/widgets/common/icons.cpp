/*
 * Turns image numbers, button names and theme names into icons. The lookups scan small constant
 * tables from the top and take the first match; the icon theme's picture is preferred, and the
 * style's standard picture stands in where the theme has none. ConsoleIcon and ToolbarIcon read
 * the same table by different columns and give a null icon for an unknown key, while ThemeIcon
 * still asks the theme for a name its table lacks.
 */
#include "console/widgets/common/icons.h"

#include <QApplication>
#include <QStyle>

namespace cv {
namespace {

// One row can serve both lookups: 63 and "search" lead to the same picture. An index of -1 or an
// empty name marks a key the row does not have.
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
    {-1, "btnManage", "preferences-system", QStyle::SP_FileDialogInfoView},
    {-1, "btnTools", "applications-utilities", QStyle::SP_DriveNetIcon},
    {-1, "btnHelp", "help-browser", QStyle::SP_DialogHelpButton},
    {-1, "btnLogin", "system-log-out", QStyle::SP_DialogOkButton},
    {-1, "about", "dialog-password", QStyle::SP_MessageBoxInformation},
    {15, "", "object-select", QStyle::SP_DialogApplyButton},
    {25, "", "folder", QStyle::SP_DirIcon},
    {100, "", "text-x-generic", QStyle::SP_FileIcon},
    {86, "", "dialog-password", QStyle::SP_DialogApplyButton},
    {-1, "rpCreateReport", "document-new", QStyle::SP_FileDialogNewFolder},
    {-1, "rpGenerate", "x-office-document", QStyle::SP_FileIcon},
    {-1, "rpExport", "document-save-as", QStyle::SP_DialogSaveButton},
};

// The style's own pictures where the theme lacks one an action row names.
struct ThemeFallback {
    std::string_view theme;
    QStyle::StandardPixmap fallback;
};

constexpr ThemeFallback kThemeFallbacks[] = {
    {"view-refresh", QStyle::SP_BrowserReload},
    {"list-add", QStyle::SP_FileDialogNewFolder},
    {"document-properties", QStyle::SP_FileDialogDetailedView},
    {"edit-delete", QStyle::SP_TrashIcon},
    {"edit-copy", QStyle::SP_FileLinkIcon},
    {"network-offline", QStyle::SP_BrowserStop},
    {"dialog-password", QStyle::SP_DialogResetButton},
    {"emblem-synchronizing", QStyle::SP_BrowserReload},
    {"document-send", QStyle::SP_ArrowRight},
    {"document-new", QStyle::SP_FileIcon},
    {"security-high", QStyle::SP_DialogApplyButton},
    {"document-edit", QStyle::SP_FileDialogDetailedView},
    {"document-open", QStyle::SP_DialogOpenButton},
    {"document-save-as", QStyle::SP_DialogSaveButton},
    {"view-filter", QStyle::SP_FileDialogContentsView},
};

// The fallback is fetched from the style before the theme is asked, so the QApplication must exist
// by then.
QIcon MakeIcon(const IconName& icon) {
    return QIcon::fromTheme(QString::fromLatin1(icon.theme),
                            QApplication::style()->standardIcon(icon.fallback));
}

}  // namespace

void InitIconTheme() {
    // "hicolor" is the base theme that others fall back to, so having it as the current theme
    // counts as having no real theme. A theme the desktop did set is kept.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
}

QIcon ConsoleIcon(int imageIndex) {
    for (const IconName& icon : kIcons) {
        // Several rows hold -1, so the second test keeps a request for -1 from returning the first
        // of them.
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

QIcon ThemeIcon(std::string_view theme) {
    if (theme.empty()) {
        return {};
    }
    // The length goes along because a string_view need not end in a null character.
    const QString name = QString::fromUtf8(theme.data(), static_cast<qsizetype>(theme.size()));
    for (const ThemeFallback& row : kThemeFallbacks) {
        // The fallback belongs to the table, not to the theme name alone: "dialog-password" falls
        // back to the reset button's picture here, but to the apply button's for image 88 in
        // ConsoleIcon.
        if (row.theme == theme) {
            return QIcon::fromTheme(name, QApplication::style()->standardIcon(row.fallback));
        }
    }
    // With no row there is no fallback either, so a name the theme lacks gives a null icon.
    return QIcon::fromTheme(name);
}

}  // namespace cv
