/*
 * Writes reports to disk line by line and makes the small texts and file names they need.
 * HtmlReport's constructor copies a built-in template up to its content placeholder, the caller
 * adds the body through Body(), and Finish writes the remaining lines and closes the file. HTML
 * and semicolon-separated output both pass through ReportFile::Line, which raises on a failed
 * write. Close has to be called at the end, because the destructor closes the file without
 * reporting an error.
 */
#include "console/models/reports/report_files.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "console/models/common/console_dates.h"
#include "console/models/common/console_env.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/csv_cells.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {
namespace {

constexpr std::string_view kTitleMark = "<#TITLE>";
constexpr std::string_view kContentMark = "<#HTMLCONTENT>";

// The lines before the styles.
#define CV_REPORT_HEAD                                                               \
    "<!DOCTYPE html> ", "<html>", "<head>", "<title><#TITLE></title>",               \
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />", \
        "<meta name=\"generator\" content=\"Corvane Server\" />", "<style>"

// The rules both templates share.
#define CV_REPORT_STYLES                                                                           \
    "body, td, th { font-family: \"Microsoft Sans Serif\", \"Arial\", sans-serif; font-size: "     \
    "9pt; }",                                                                                      \
        "h1 { font-size: 14pt; font-weight: normal; color: #ffffff; background-color: "            \
        "#4d82b8; padding: 5px; }",                                                                \
        "table { font-family: arial, sans-serif; border-collapse: collapse; width: 100%; }",       \
        "td, th { text-align: left; padding: 8px; }",                                              \
        ".last { border-bottom: 1px solid #7b7b7b; text-align: left; padding: 8px; }",             \
        "th { color: #fff; background-color: #1a2b3d; }", ".light { background-color: #edf3f9; }", \
        ".dark { font-size: 33px; color: #fff; background-color: #bad1e7; }",                      \
        ".white { background-color: #fff; }",                                                      \
        "tr:hover { color: #fff !important; background-color: #4d82b8 !important; }",              \
        ".mono { font-family: \"Courier New\", Courier, monospace; }",                             \
        "td.mono { white-space: nowrap; }"

// Each array element is one line of the file. Literals with no comma between them join into one
// element, so a rule split over two source lines is still written as one line; a comma added there
// would split it.
constexpr std::string_view kDatabasesTemplate[] = {
    CV_REPORT_HEAD,
    CV_REPORT_STYLES,
    "th.rotate { height: 240px; white-space: nowrap; }",
    "th.rotate > div { transform: translate(25px, 51px) rotate(315deg); width: 130px; }",
    "th.rotate > div > span { border-bottom: 1px solid #ccc; padding: 100px 0 0 0; }",
    ".table-header-rotated th.row-header { width: auto; }",
    ".table-header-rotated td { width: 40px; border-top: 1px solid #7b7b7b; border-left: none; "
    "border-right: none; vertical-align: middle; text-align: center; }",
    // The names stand upright, read from the bottom: the header is as high
    // as the longest name in the language, so none is cut off.
    ".table-header-rotated th.rotate-45 { width: 40px; min-width: 40px; max-width: 40px; "
    "vertical-align: bottom; padding: 6px 0; font-size: 12px; line-height: 1; }",
    ".table-header-rotated th.rotate-45 > div { writing-mode: vertical-rl; "
    "transform: rotate(180deg); white-space: nowrap; margin: 0 auto; }",
    ".table-header-rotated th.rotate-45 span { display: inline-block; text-align: left; }",
    "</style>",
    "</head>",
    "<body>",
    kContentMark,
    "</body>",
    "</HTML>",
};

constexpr std::string_view kAccountsTemplate[] = {
    CV_REPORT_HEAD, CV_REPORT_STYLES, "</style>", "</head>",
    "<body>",       kContentMark,     "</body>",  "</html>",
};

#undef CV_REPORT_STYLES
#undef CV_REPORT_HEAD

bool HasMark(std::string_view line, std::string_view mark) {
    return AsciiContainsText(line, mark);
}

}  // namespace

// The spans view arrays that live as long as the program, so HtmlReport can keep one as rest_.
std::span<const std::string_view> ReportTemplateLines(ReportTemplate kind) noexcept {
    if (kind == ReportTemplate::Databases) {
        return kDatabasesTemplate;
    }
    return kAccountsTemplate;
}

// Runs when a ReportFile goes away without Close, as after an exception. The result of fclose is
// dropped, since a destructor must not raise.
void ReportFile::Closer::operator()(std::FILE* file) const noexcept {
    std::fclose(file);
}

// path_ is declared before file_ and is therefore set when fopen reads it; with the members
// swapped, fopen would read path_ before it exists. Binary mode keeps CR LF as written.
ReportFile::ReportFile(std::filesystem::path path)
    : path_(std::move(path)), file_(std::fopen(path_.c_str(), "wb")) {
    if (!file_) {
        throw Exception(ConsoleTextWith("fileCannotCreateWhy", path_.string()) +
                        std::strerror(errno));
    }
}

ReportFile::~ReportFile() = default;

void ReportFile::Line(std::string_view text) {
    // A write after Close fails here too, as file_ is null by then. A full write may only have
    // reached the buffer, which is why Close checks once more.
    if (!file_ || std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size() ||
        std::fwrite("\r\n", 1, 2, file_.get()) != 2) {
        throw Exception(ConsoleTextWith("fileCannotWrite", path_.string()));
    }
}

void ReportFile::Close() {
    if (!file_) {
        return;
    }
    // release() gives up ownership before fclose, so Closer cannot close the file a second time.
    // When ferror already reports a failure, fclose is not reached and file_ keeps the file for
    // its destructor to close.
    const bool failed = std::ferror(file_.get()) != 0 || std::fclose(file_.release()) != 0;
    if (failed) {
        throw Exception(ConsoleTextWith("fileCannotWrite", path_.string()));
    }
}

HtmlReport::HtmlReport(const std::filesystem::path& path, ReportTemplate kind,
                       std::string_view title)
    : file_(path), rest_(ReportTemplateLines(kind)) {
    while (!rest_.empty()) {
        const std::string_view line = rest_.front();
        // rest_ moves on before the line is examined, so the content placeholder is consumed and
        // never written. For Accounts, rest_ then holds "</body>" and "</html>".
        rest_ = rest_.subspan(1);
        if (HasMark(line, kContentMark)) {
            return;
        }
        // The whole line is replaced, not just the mark, so the template must keep the title
        // element on a line of its own.
        if (HasMark(line, kTitleMark)) {
            file_.Line("<title>" + HtmlEscape(title) + "</title>");
        } else {
            file_.Line(line);
        }
    }
}

void HtmlReport::Finish() {
    for (const std::string_view line : rest_) {
        file_.Line(line);
    }
    // With rest_ empty and the file closed, a second Finish writes nothing.
    rest_ = {};
    file_.Close();
}

std::string ReportDateText(TDateTime value) {
    const TimeParts time = DecodeTime(value);
    // The milliseconds count too: a value one millisecond past midnight is shown with its time.
    if (time.hour == 0 && time.minute == 0 && time.second == 0 && time.millisecond == 0) {
        return ConsoleDate(value);
    }
    return ConsoleDateTime(value);
}

void WriteReportHead(ReportFile& out, std::string_view title, std::string_view countLabel,
                     std::size_t count, TDateTime now) {
    out.Line("<h1>" + HtmlEscape(title) + "</h1>");
    out.Line("<p>" + HtmlEscape(ConsoleText("rpCreated")) + ": " + HtmlEscape(ReportDateText(now)) +
             "; " + HtmlEscape(countLabel) + ": " + std::to_string(count) + "</p>");
}

std::string CsvReportLine(std::span<const std::string> fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            line += ';';
        }
        // Guarding comes before quoting so that the added "'" ends up inside the quotes. The
        // fields a and b;c give a;"b;c".
        line += CsvQuote(CsvGuard(fields[i]), ";");
    }
    return line;
}

std::filesystem::path ReportsFolder() {
    // not translated: the folder's name on disk
    return AppDataFolder() / "Reports";
}

std::filesystem::path NewReportPath(const std::filesystem::path& folder, std::string_view prefix,
                                    TDateTime now) {
    const DateParts date = DecodeDate(now);
    const TimeParts time = DecodeTime(now);
    // The stamp takes 14 characters and a terminating zero for a four-digit year. Padding makes
    // names sort by time: five past nine ends in "_09_05".
    std::array<char, 32> stamp{};
    std::snprintf(stamp.data(), stamp.size(), "%04d%02d%02d_%02d_%02d", date.year, date.month,
                  date.day, time.hour, time.minute);
    const std::string stem = std::string(prefix) + stamp.data();
    std::filesystem::path path = folder / (stem + ".html");
    std::error_code ec;
    // Each round tests the path made by the round before. If the plain name and "_2" exist, n = 2
    // makes "_2", n = 3 makes "_3", and the test at n = 4 finds it free. With ec, a failed test
    // counts as "does not exist" instead of raising.
    for (int n = 2; std::filesystem::exists(path, ec) && n < 10000; ++n) {
        path = folder / (stem + "_" + std::to_string(n) + ".html");
    }
    return path;
}

std::filesystem::path ExportPath(std::filesystem::path chosen, bool csv) {
    // Just the part from the last dot is replaced: "sales.q1" becomes "sales.csv" when csv is set.
    chosen.replace_extension(csv ? ".csv" : ".html");
    return chosen;
}

}  // namespace cv
