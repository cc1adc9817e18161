#pragma once
// The reports of the console's model as files: the databases rights report,
// the users and groups reports (the databases each can open, with the rights)
// and the group membership report, as HTML (every text from the model
// escaped, no script) or semicolon-separated. The generator dialog writes the
// first three as HTML with its own headings; the reports view writes all four
// in both forms.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "console/models/reports/report_files.h"
#include "platform/datetime.h"

namespace cv {

struct ConsoleSession;

enum class ReportKind { Databases, Users, Groups, Members };
// Who writes: the dialog's databases report heads its accounts "Name" and
// its users report has seven columns; the view's heads them "Account" and
// adds the users' roles and descriptions.
enum class ReportOrigin { Dialog, View };

struct ReportKindInfo {
    ReportKind kind;
    std::string_view filePrefix;
    ReportTemplate layout;
    std::string_view titleKey;       // the document's title and heading
    std::string_view countLabelKey;  // what the head counts
    std::string_view captionKey;     // the kind's name in the dialog and the view
};
const ReportKindInfo& KindInfo(ReportKind kind) noexcept;
// How many objects of the kind the model holds (all, not only those chosen).
std::size_t KindCount(const ConsoleSession& session, ReportKind kind) noexcept;

// The report of the objects with these ids, in this order (ids the model
// does not know are left out). Raises Exception when the file cannot be
// written; what was written so far stays.
void WriteHtmlReport(const std::filesystem::path& path, ReportKind kind, ReportOrigin origin,
                     const ConsoleSession& session, std::span<const std::string> ids,
                     TDateTime now);
void WriteCsvReport(const std::filesystem::path& path, ReportKind kind,
                    const ConsoleSession& session, std::span<const std::string> ids, TDateTime now);

}  // namespace cv
