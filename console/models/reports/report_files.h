#pragma once
// The files the console's reports are written to: HTML from one of two
// built-in templates with the report's title and body in place of its
// placeholder lines, and semicolon-separated files. Both are UTF-8 without a
// byte-order mark with every line ended by CR LF, and are written line by
// line as the report is made, never assembled in memory.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace cv {

// CV_SERVER_REPORT_DB (with the rules for rotated headings) or
// CV_SERVER_REPORT_USERS.
enum class ReportTemplate { Databases, Accounts };
std::span<const std::string_view> ReportTemplateLines(ReportTemplate kind) noexcept;

// A report file open for writing; an existing file of that name is replaced.
// Raises Exception naming the path when it cannot be created or written.
class ReportFile {
  public:
    explicit ReportFile(std::filesystem::path path);
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // The text and CR LF.
    void Line(std::string_view text);
    // Flushes and closes; what a failed write left unsaid is raised here.
    void Close();
    const std::filesystem::path& Path() const noexcept { return path_; }

  private:
    struct Closer {
        void operator()(std::FILE* file) const noexcept;
    };
    std::filesystem::path path_;
    std::unique_ptr<std::FILE, Closer> file_;
};

// An HTML report: the template's lines up to its content placeholder are
// written at once, with the (escaped) title in place of the title
// placeholder; the body goes to Body(); Finish writes the rest.
class HtmlReport {
  public:
    HtmlReport(const std::filesystem::path& path, ReportTemplate kind, std::string_view title);
    ReportFile& Body() noexcept { return file_; }
    void Finish();

  private:
    ReportFile file_;
    std::span<const std::string_view> rest_;
};

// "<h1>title</h1>" and "<p>Report created: date; count label: n</p>", every
// text escaped.
void WriteReportHead(ReportFile& out, std::string_view title, std::string_view countLabel,
                     std::size_t count, TDateTime now);
// The date in the locale's short form, and the time in its long form unless
// it is exactly midnight.
std::string ReportDateText(TDateTime value);

// One line of a semicolon-separated report: a value a spreadsheet would run
// as a formula is guarded with a leading "'"; a field holding a double quote,
// ";" or a character up to the blank is quoted.
std::string CsvReportLine(std::span<const std::string> fields);

// The Reports folder below the console's settings folder.
std::filesystem::path ReportsFolder();
// prefix + "YYYYMMDD_hh_nn" of now + ".html" in the folder; when a report of
// that minute exists already, "_2", "_3", ... follow the minute, so that a
// second report never replaces the first.
std::filesystem::path NewReportPath(const std::filesystem::path& folder, std::string_view prefix,
                                    TDateTime now);
// The chosen path with its extension replaced by (or, without one, followed
// by) ".csv" or ".html".
std::filesystem::path ExportPath(std::filesystem::path chosen, bool csv);

}  // namespace cv
