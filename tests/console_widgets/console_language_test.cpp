// The console's language reaches Qt: captions come from the language's table
// and date pickers name months in its locale, also in a window that was
// already open when the language changed; the file dialog dates its files in
// the console language's form.

#include <gtest/gtest.h>

#include <array>

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>

#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/text_fit.h"
#include "console/widgets/log/audit_log_view.h"
#include "console_widgets/console_stand_ins.h"
#include "support/temp_folder.h"

namespace cv::console_language_test {
namespace {

// Leaves the console in English for the tests after this one.
struct EnglishAfterwards {
    // Runs also when an ASSERT leaves the test early. The tests declare this guard first, so it is
    // destroyed last, after their dialogs and translators.
    ~EnglishAfterwards() { UseConsoleLanguage(TextLanguage::English); }
};

// March is spelled differently in all five languages, so a locale left over from the previous
// round cannot pass. English comes last, which also checks the way back from another language.
TEST(TextLanguage, DatePickersNameMonthsInTheChosenLanguage) {
    const EnglishAfterwards english;
    const std::pair<TextLanguage, const char*> marches[] = {
        {TextLanguage::German, "März"},   {TextLanguage::French, "mars"},
        {TextLanguage::Spanish, "marzo"}, {TextLanguage::Dutch, "maart"},
        {TextLanguage::English, "March"},
    };
    for (const auto& [language, march] : marches) {
        UseConsoleLanguage(language);
        LogFilterDialog dialog({}, nullptr);
        const auto dates = dialog.findChildren<QDateEdit*>();
        // An ASSERT, because the next line indexes the list and would read past its end if no date
        // field were found.
        ASSERT_EQ(dates.size(), 2);
        // The popup calendar is asked rather than the field, as it is the calendar that shows
        // month names. The table's text is UTF-8, which the German name needs for its umlaut.
        EXPECT_EQ(dates[0]->calendarWidget()->locale().monthName(3), QString::fromUtf8(march));
    }
}

TEST(TextLanguage, AnOpenWindowTakesTheNewLocaleAndItsCaptionsFollowTheTable) {
    const EnglishAfterwards english;
    UseConsoleLanguage(TextLanguage::German);
    LogFilterDialog dialog({}, nullptr);
    EXPECT_EQ(dialog.findChild<QCheckBox*>(QStringLiteral("chkActive"))->text(), "Filter aktiv");
    auto* date = dialog.findChild<QDateEdit*>();
    EXPECT_EQ(date->locale().monthName(1), "Januar");
    // The dialog stays open across the change, and the same date field is asked again: Januar must
    // become januari without the window being rebuilt.
    UseConsoleLanguage(TextLanguage::Dutch);
    EXPECT_EQ(date->locale().monthName(1), "januari");
}

TEST(TextLanguage, QtStandardButtonsComeFromTheTable) {
    const EnglishAfterwards english;
    // Declared after the guard, so the translator is gone before the guard sets English again.
    // Should a test stop early, the destructor of QTranslator takes it out of the application.
    ConsoleQtTranslator translator;
    QCoreApplication::installTranslator(&translator);
    const std::pair<TextLanguage, std::array<const char*, 3>> languages[] = {
        {TextLanguage::German, {"&Ja", "&Nein", "Abbrechen"}},
        {TextLanguage::French, {"&Oui", "&Non", "Annuler"}},
        {TextLanguage::English, {"&Yes", "&No", "Cancel"}},
    };
    for (const auto& [language, captions] : languages) {
        // The language is set before the box is built, because a message box takes its button
        // captions when the buttons are added. The ampersands in the table mark the shortcut
        // letters and are part of the text compared.
        UseConsoleLanguage(language);
        QMessageBox box(QMessageBox::Question, QString(), QString(),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), captions[0]);
        EXPECT_EQ(box.button(QMessageBox::No)->text(), captions[1]);
        EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), captions[2]);
    }
    QCoreApplication::removeTranslator(&translator);
}

TEST(TextLanguage, TheFileDialogDatesItsFilesInTheConsoleLanguagesForm) {
    const EnglishAfterwards english;
    const test::TempFolder folder;
    const QString file = QString::fromStdString((folder / "Sales.crvx").string());
    {
        // The block closes the file before a dialog lists it. setFileTime works on an open file
        // only, hence the open first.
        QFile made(file);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        // The date tells the forms apart: day 5 and month 3 show their order and whether they are
        // padded with zeros, and 14:07 shows whether the clock has 24 hours or 12 with PM. The
        // time is local, so the expected texts hold in any time zone.
        ASSERT_TRUE(made.setFileTime(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)),
                                     QFileDevice::FileModificationTime));
    }
    // Lives longer than the dialogs, each of which ends with its round of the loop below.
    QObject owner;
    FitDialogsToContent(owner);
    const std::pair<TextLanguage, const char*> cases[] = {
        {TextLanguage::German, "05.03.2026 14:07:09"},
        {TextLanguage::Spanish, "05/03/2026 14:07:09"},
        {TextLanguage::Dutch, "05-03-2026 14:07:09"},
        {TextLanguage::English, "3/5/2026 2:07:09 PM"},
    };
    for (const auto& [language, date] : cases) {
        SCOPED_TRACE(date);
        UseConsoleLanguage(language);
        QFileDialog dialog(nullptr, QString(), QString::fromStdString(folder.Path().string()));
        // A native dialog would have none of Qt's child widgets, and the search for treeView below
        // would find nothing.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setViewMode(QFileDialog::Detail);
        dialog.show();
        const auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        // Fresh for each language: a date kept from the round before would end the wait at once.
        QString shown;
        // Qt's file model reads the folder in the background, so the row appears only after the
        // event loop has run. Model, root and row count are asked anew on each try, since they may
        // change while the folder loads.
        EXPECT_TRUE(test::Eventually([&] {
            const QAbstractItemModel* files = list->model();
            for (int row = 0; row < files->rowCount(list->rootIndex()); ++row) {
                if (files->index(row, 0, list->rootIndex()).data().toString() == "Sales.crvx") {
                    // Column 3 holds the modification date. While it is still empty the wait goes
                    // on, even if the name is already listed.
                    shown = files->index(row, 3, list->rootIndex()).data().toString();
                }
            }
            return !shown.isEmpty();
        }));
        EXPECT_EQ(shown.toStdString(), date);
    }
}

// The file dialog is Qt's own, drawn by Qt unless the desktop lends one; its
// labels, buttons and the list's column captions follow the console too.
TEST(TextLanguage, QtFileDialogSpeaksTheConsolesLanguage) {
    const EnglishAfterwards english;
    ConsoleQtTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // The order of captions must match the array gathered from the dialog below, and that of
    // columns the file list's own: name, size, type, date.
    struct Expected {
        TextLanguage language;
        std::array<const char*, 6> captions;  // title, look in, name, type, save, back
        std::array<const char*, 4> columns;
        const char* allFiles;
    };
    const Expected languages[] = {
        {TextLanguage::German,
         {"Speichern unter", "Suchen in:", "Datei&name:", "Dateityp:", "&Speichern", "Zurück"},
         {"Name", "Größe", "Typ", "Änderungsdatum"},
         "Alle Dateien (*)"},
        {TextLanguage::French,
         {"Enregistrer sous", "Regarder dans :", "&Nom du fichier :", "Fichiers de type :",
          "&Enregistrer", "Précédent"},
         {"Nom", "Taille", "Type", "Date de modification"},
         "Tous les fichiers (*)"},
    };
    for (const Expected& expected : languages) {
        UseConsoleLanguage(expected.language);
        QFileDialog dialog(nullptr, QString(), QDir::tempPath());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // Save mode decides two of the expected captions, the title and the accept button; in the
        // default mode Qt words both for opening a file.
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setViewMode(QFileDialog::Detail);
        // Finds a label by the object name Qt's own dialog gives it. The result is used unchecked,
        // so a name that does not exist would crash the test rather than fail it.
        const auto label = [&](const char* name) {
            return dialog.findChild<QLabel*>(QString::fromLatin1(name))->text();
        };
        QPushButton* save = nullptr;
        for (QAbstractButton* button : dialog.findChild<QDialogButtonBox*>()->buttons()) {
            // The button is picked by its role, not its caption, as the caption is what is being
            // tested. Cancel has the reject role and is passed over.
            if (dialog.findChild<QDialogButtonBox*>()->buttonRole(button) ==
                QDialogButtonBox::AcceptRole) {
                save = qobject_cast<QPushButton*>(button);
            }
        }
        // Stops here if no accept button was found, as its text is read next.
        ASSERT_NE(save, nullptr);
        const std::array<QString, 6> captions = {
            dialog.windowTitle(),
            label("lookInLabel"),
            label("fileNameLabel"),
            label("fileTypeLabel"),
            save->text(),
            dialog.findChild<QToolButton*>(QStringLiteral("backButton"))->toolTip()};
        for (std::size_t i = 0; i < captions.size(); ++i) {
            EXPECT_EQ(captions[i], QString::fromUtf8(expected.captions[i]));
        }
        // The captions are read from the model behind the header, so they are the ones the columns
        // show.
        const QAbstractItemModel* files =
            dialog.findChild<QTreeView*>(QStringLiteral("treeView"))->header()->model();
        for (int column = 0; column < 4; ++column) {
            EXPECT_EQ(files->headerData(column, Qt::Horizontal).toString(),
                      QString::fromUtf8(expected.columns[static_cast<std::size_t>(column)]));
        }
        // No name filter was set, so the type box shows Qt's default entry for all files, which
        // also has to be translated.
        EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText(),
                  QString::fromUtf8(expected.allFiles));
    }
    QCoreApplication::removeTranslator(&translator);
}

}  // namespace
}  // namespace cv::console_language_test
