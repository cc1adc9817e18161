#pragma once
// Dates and times as the console shows them: in the console language's own
// form, the same in every list, report and editor. The forms are texts of
// the catalogue ("fmtDate", "fmtTime") in the pattern letters the date
// editors take (d, dd, M, MM, yy, yyyy, H, HH, h, hh, m, mm, s, ss, AP), so
// that an editor set to the same pattern reads as the list beside it.

#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace cv {

// The value in the pattern; the empty text outside the years 1 to 9999.
std::string FormatDatePattern(std::string_view pattern, TDateTime value);

// The date part in the console language's form.
std::string ConsoleDate(TDateTime value);
// The date and the time of day, a blank between.
std::string ConsoleDateTime(TDateTime value);

}  // namespace cv
