/*
 * Decides whether to ask the survey question, asks it, and records the answer. CheckSurveyStatus
 * is the way in: it leaves at once when nothing is due, else has AskSurvey map the clicked button
 * to a SurveyAnswer and derives the new status from it for the caller and, where there is one, the
 * registry.
 */
#include "console/widgets/shell/survey_prompt.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "console/models/shell/window_settings.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {

SurveyAnswer AskSurvey(QWidget* parent) {
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("dlgSurvey"));
    box.setWindowTitle(Tr("AppTitle"));
    box.setIcon(QMessageBox::Information);
    // The tags make this rich text, so the wording is escaped; a < or & in it would otherwise be
    // read as markup.
    box.setText(QStringLiteral("<b>%1</b>").arg(Tr("IDS_144").toHtmlEscaped()));
    box.setInformativeText(Tr("IDS_145"));
    // None of the answers is the escape button: closing the box is no answer.
    QPushButton* take = box.addButton(Tr("IDS_148"), QMessageBox::ActionRole);
    take->setObjectName(QStringLiteral("btnTakeSurvey"));
    QPushButton* later = box.addButton(Tr("IDS_149"), QMessageBox::ActionRole);
    later->setObjectName(QStringLiteral("btnRemindLater"));
    QPushButton* never = box.addButton(Tr("IDS_150"), QMessageBox::ActionRole);
    never->setObjectName(QStringLiteral("btnNeverAsk"));
    box.setDefaultButton(take);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == take) {
        return SurveyAnswer::TakeSurvey;
    }
    if (clicked == later) {
        return SurveyAnswer::RemindLater;
    }
    if (clicked == never) {
        return SurveyAnswer::NeverAsk;
    }
    // No button clicked, or none of the three.
    return SurveyAnswer::Closed;
}

void CheckSurveyStatus(QWidget* parent, std::string_view surveyAddress, std::int32_t& status,
                       const MachineSettingsStore* registry) {
    if (!SurveyPromptDue(surveyAddress, status)) {
        return;
    }
    const SurveyAnswer answer = AskSurvey(parent);
    // The caller's status is set before the page opens and the registry is written, so the answer
    // holds in this run whatever becomes of those two.
    status = SurveyStatusAfter(status, answer);
    if (answer == SurveyAnswer::TakeSurvey) {
        QDesktopServices::openUrl(QUrl(QStr(surveyAddress)));
    }
    if (registry != nullptr) {
        try {
            // A failed save is dropped: the status in memory is already right, and the start of
            // the console goes on.
            WindowSettingsStore(*registry).SaveToRegistry(status);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace cv
