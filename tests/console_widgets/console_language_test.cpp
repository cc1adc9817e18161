// The console's language reaches Qt: captions come from the language's table
// and date pickers name months in its locale, also in a window that was
// already open when the language changed.

#include <gtest/gtest.h>

#include <array>

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QMessageBox>
#include <QPushButton>

#include "console/widgets/common/qt_texts.h"
#include "console/widgets/log/audit_log_view.h"

namespace cv::console_language_test {
namespace {

// Leaves the console in English for the tests after this one.
struct EnglishAfterwards {
    ~EnglishAfterwards() { UseConsoleLanguage(ConsoleLanguage::English); }
};

TEST(ConsoleLanguage, DatePickersNameMonthsInTheChosenLanguage) {
    const EnglishAfterwards english;
    const std::pair<ConsoleLanguage, const char*> marches[] = {
        {ConsoleLanguage::German, "März"},   {ConsoleLanguage::French, "mars"},
        {ConsoleLanguage::Spanish, "marzo"}, {ConsoleLanguage::Dutch, "maart"},
        {ConsoleLanguage::English, "March"},
    };
    for (const auto& [language, march] : marches) {
        UseConsoleLanguage(language);
        LogFilterDialog dialog({}, nullptr);
        const auto dates = dialog.findChildren<QDateEdit*>();
        ASSERT_EQ(dates.size(), 2);
        EXPECT_EQ(dates[0]->calendarWidget()->locale().monthName(3), QString::fromUtf8(march));
    }
}

TEST(ConsoleLanguage, AnOpenWindowTakesTheNewLocaleAndItsCaptionsFollowTheTable) {
    const EnglishAfterwards english;
    UseConsoleLanguage(ConsoleLanguage::German);
    LogFilterDialog dialog({}, nullptr);
    EXPECT_EQ(dialog.findChild<QCheckBox*>(QStringLiteral("chkActive"))->text(), "Filter aktiv");
    auto* date = dialog.findChild<QDateEdit*>();
    EXPECT_EQ(date->locale().monthName(1), "Januar");
    UseConsoleLanguage(ConsoleLanguage::Dutch);
    EXPECT_EQ(date->locale().monthName(1), "januari");
}

TEST(ConsoleLanguage, QtStandardButtonsComeFromTheTable) {
    const EnglishAfterwards english;
    ConsoleQtTranslator translator;
    QCoreApplication::installTranslator(&translator);
    const std::pair<ConsoleLanguage, std::array<const char*, 3>> languages[] = {
        {ConsoleLanguage::German, {"&Ja", "&Nein", "Abbrechen"}},
        {ConsoleLanguage::French, {"&Oui", "&Non", "Annuler"}},
        {ConsoleLanguage::English, {"&Yes", "&No", "Cancel"}},
    };
    for (const auto& [language, captions] : languages) {
        UseConsoleLanguage(language);
        QMessageBox box(QMessageBox::Question, QString(), QString(),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), captions[0]);
        EXPECT_EQ(box.button(QMessageBox::No)->text(), captions[1]);
        EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), captions[2]);
    }
    QCoreApplication::removeTranslator(&translator);
}

}  // namespace
}  // namespace cv::console_language_test
