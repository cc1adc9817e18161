/*
 * Looks up console texts by key, lends them to Qt for its own captions, and switches the language
 * of the running program. ApplyConsoleLanguage drives a full switch: UseConsoleLanguage sets the
 * language and the locales, the shared strings are loaded again, and then the windows are told.
 * That order matters, because a widget that hears of the change reads its texts on the spot and
 * has to find the new ones. The translator stores nothing between calls; it goes through Tr for
 * each caption Qt asks for, so it follows a switch without being installed again.
 */
#include "console/widgets/common/qt_texts.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "console/models/common/console_texts.h"

namespace cv {

// QStr copies the characters into the QString, so the result does not depend on how long the
// storage behind ConsoleText stays valid.
QString Tr(std::string_view key) {
    return QStr(ConsoleText(key));
}

void ApplyConsoleLanguage(TextLanguage language) {
    UseConsoleLanguage(language);
    // Comes after the switch and before the events, so that handlers that use the shared strings
    // see them in the new language.
    LoadStrings();
    // A window with a parent hears of the change through that parent, so it
    // is told once; a window closed by a handler on the way is skipped.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->parentWidget() == nullptr) {
            windows.append(window);
        }
    }
    for (const QPointer<QWidget>& window : windows) {
        if (!window.isNull()) {
            // sendEvent returns only after the handlers have run and leaves the event with the
            // caller, so one on the stack will do. Because handlers run in between, a window later
            // in the list can be gone by its turn, which its QPointer then shows as null.
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(window.data(), &change);
        }
    }
}

// Searches the table for a row where both context and source text match, and returns the console
// text of its key. For example, QLineEdit with "&Copy" gives Tr("qtCopy"), while "Copy" without
// the ampersand finds no row and gives a null string. The disambiguation and the count are
// ignored, so a text has one translation per context.
QString ConsoleQtTranslator::translate(const char* context, const char* sourceText,
                                       const char* /*disambiguation*/, int /*n*/) const {
    struct QtText {
        std::string_view context;
        std::string_view source;
        std::string_view key;
    };
    // The source texts have to equal Qt's character for character, including ampersands, line
    // breaks and the space that ends "Show "; a row that differs is simply not found. Qt fills in
    // %1 after the translation, so the console text of such a key needs the marker too. The same
    // source under two contexts needs two rows, as "&Undo" has.
    static constexpr QtText kQtTexts[] = {
        {"QPlatformTheme", "OK", "OK"},
        {"QPlatformTheme", "Cancel", "Cancel"},
        {"QPlatformTheme", "&Yes", "qtYes"},
        {"QPlatformTheme", "&No", "qtNo"},
        {"QPlatformTheme", "Close", "qtClose"},
        {"QPlatformTheme", "Apply", "qtApply"},
        {"QPlatformTheme", "Save", "qtSave"},
        {"QPlatformTheme", "Open", "qtOpen"},
        {"QPlatformTheme", "Help", "btnHelp"},
        {"QPlatformTheme", "Retry", "qtRetry"},
        {"QPlatformTheme", "Ignore", "qtIgnore"},
        {"QPlatformTheme", "Abort", "qtAbort"},
        {"QPlatformTheme", "Discard", "qtDiscard"},
        {"QMessageBox", "Show Details...", "qtShowDetails"},
        {"QMessageBox", "Hide Details...", "qtHideDetails"},
        {"QLineEdit", "&Undo", "qtUndo"},
        {"QLineEdit", "&Redo", "qtRedo"},
        {"QLineEdit", "Cu&t", "qtCut"},
        {"QLineEdit", "&Copy", "qtCopy"},
        {"QLineEdit", "&Paste", "qtPaste"},
        {"QLineEdit", "Delete", "qtDelete"},
        {"QLineEdit", "Select All", "pwSelectAll"},
        {"QWidgetTextControl", "&Undo", "qtUndo"},
        {"QWidgetTextControl", "&Redo", "qtRedo"},
        {"QWidgetTextControl", "Cu&t", "qtCut"},
        {"QWidgetTextControl", "&Copy", "qtCopy"},
        {"QWidgetTextControl", "&Paste", "qtPaste"},
        {"QWidgetTextControl", "Delete", "qtDelete"},
        {"QWidgetTextControl", "Select All", "pwSelectAll"},
        // The file dialog Qt draws itself where the desktop lends none of
        // its own, and the list of files inside it; Qt asks for the column
        // captions each time the list paints its header.
        {"QFileDialog", "Look in:", "qtFileLookIn"},
        {"QFileDialog", "File &name:", "qtFileNameLabel"},
        {"QFileDialog", "Files of type:", "qtFileTypes"},
        {"QFileDialog", "Directory:", "qtFileDirectory"},
        {"QFileDialog", "Back", "qtFileBack"},
        {"QFileDialog", "Forward", "qtFileForward"},
        {"QFileDialog", "Parent Directory", "qtFileParent"},
        {"QFileDialog", "Create New Folder", "qtFileCreateFolder"},
        {"QFileDialog", "Create a New Folder", "qtFileCreateFolderHint"},
        {"QFileDialog", "List View", "qtFileListView"},
        {"QFileDialog", "Detail View", "qtFileDetailView"},
        {"QFileDialog", "Go back", "qtFileGoBack"},
        {"QFileDialog", "Go forward", "qtFileGoForward"},
        {"QFileDialog", "Go to the parent directory", "qtFileGoParent"},
        {"QFileDialog", "Change to list view mode", "qtFileToList"},
        {"QFileDialog", "Change to detail view mode", "qtFileToDetail"},
        {"QFileDialog", "List of places and bookmarks", "qtFilePlaces"},
        {"QFileDialog", "Sidebar", "qtFileSidebar"},
        {"QFileDialog", "Files", "qtFileFiles"},
        {"QFileDialog", "Open", "qtOpen"},
        {"QFileDialog", "Save As", "qtFileSaveAs"},
        {"QFileDialog", "Find Directory", "qtFileFindDirectory"},
        {"QFileDialog", "&Open", "qtFileOpenButton"},
        {"QFileDialog", "&Choose", "qtFileChoose"},
        {"QFileDialog", "&Save", "qtFileSaveButton"},
        {"QFileDialog", "&Rename", "qtFileRename"},
        {"QFileDialog", "&Delete", "qtFileDelete"},
        {"QFileDialog", "Show &hidden files", "qtFileShowHidden"},
        {"QFileDialog", "&New Folder", "qtFileNewFolderItem"},
        {"QFileDialog", "New Folder", "qtFileNewFolderName"},
        {"QFileDialog", "Remove", "qtFileRemovePlace"},
        {"QFileDialog", "Recent Places", "qtFileRecentPlaces"},
        {"QFileDialog", "Show ", "qtFileShowColumn"},
        {"QFileDialog", "All Files (*)", "qtFileAllFiles"},
        {"QFileDialog", "Directories", "qtFileDirectories"},
        {"QFileDialog", "%1 already exists.\nDo you want to replace it?", "qtFileReplace"},
        {"QFileDialog",
         "%1\nDirectory not found.\nPlease verify the correct directory name was given.",
         "qtFileNoDirectory"},
        {"QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given.",
         "qtFileNoFile"},
        {"QFileDialog", "'%1' is write protected.\nDo you want to delete it anyway?",
         "qtFileWriteProtected"},
        {"QFileDialog", "Are you sure you want to delete '%1'?", "qtFileDeleteAsk"},
        {"QFileDialog", "Could not delete directory.", "qtFileDeleteFailed"},
        {"QFileSystemModel", "Name", "qtFileColumnName"},
        {"QFileSystemModel", "Size", "qtFileColumnSize"},
        {"QFileSystemModel", "Type", "qtFileColumnType"},
        {"QFileSystemModel", "Date Modified", "qtFileColumnModified"},
        {"QFileSystemModel", "Computer", "qtFileComputer"},
        {"QAbstractFileIconProvider", "Folder", "qtFileFolder"},
        {"QAbstractFileIconProvider", "Drive", "qtFileDrive"},
    };
    // Comparing a string_view with a null pointer is undefined, so this check has to come before
    // the search.
    if (context == nullptr || sourceText == nullptr) {
        return {};
    }
    for (const QtText& text : kQtTexts) {
        // Whole texts are compared, not pointers or beginnings: in QFileDialog "Open" and "&Open"
        // are different rows with different keys.
        if (text.context == context && text.source == sourceText) {
            return Tr(text.key);
        }
    }
    // Qt keeps its own English for the rest.
    return {};
}

// English leaves the switch and shares the last return with values outside the listed cases, so
// the function gives a usable locale for whatever it is passed. A new language needs a case here,
// or its dates and month names come out in US English.
QLocale ConsoleLocale(TextLanguage language) {
    switch (language) {
        case TextLanguage::German:
            return QLocale(QLocale::German, QLocale::Germany);
        case TextLanguage::French:
            return QLocale(QLocale::French, QLocale::France);
        case TextLanguage::Spanish:
            return QLocale(QLocale::Spanish, QLocale::Spain);
        case TextLanguage::Dutch:
            return QLocale(QLocale::Dutch, QLocale::Netherlands);
        case TextLanguage::English:
            break;
    }
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

// The pattern is itself a text of the table and changes with the language. An editor that was
// given it before a switch has to ask for it again.
QString ConsoleDateFormat() {
    return Tr("fmtDate");
}

void UseConsoleLanguage(TextLanguage language) {
    SetConsoleLanguage(language);
    // The language is read back instead of taken from the parameter, so that the locale agrees
    // with what the console now reports.
    const QLocale locale = ConsoleLocale(GetConsoleLanguage());
    // Reaches only locales and widgets created from here on; the loop below sees to the windows
    // that already exist.
    QLocale::setDefault(locale);
    // Windows made before keep the locale they were made with; their
    // children follow their window's.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Windows with a parent are included here, unlike in ApplyConsoleLanguage, since Qt by
        // default does not hand a locale down from a window to another window.
        window->setLocale(locale);
    }
}

}  // namespace cv
