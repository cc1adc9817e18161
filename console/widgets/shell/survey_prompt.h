#pragma once
// The survey question of a console that has been started often: take it,
// be reminded at the next start, or never be asked again.

#include <cstdint>
#include <string_view>

#include "console/models/shell/update_check.h"

class QWidget;

namespace cv {

class MachineSettingsStore;

// The question with its three answers; Closed when none was chosen.
SurveyAnswer AskSurvey(QWidget* parent);

// CheckSurveyStatus: asks when the survey is due and configured, opens the
// survey page on "Take survey" and keeps the answer's state (in the
// registry too, when there is one).
void CheckSurveyStatus(QWidget* parent, std::string_view surveyAddress, std::int32_t& status,
                       const MachineSettingsStore* registry);

}  // namespace cv
