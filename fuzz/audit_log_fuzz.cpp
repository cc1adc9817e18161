// Feeds a file to the audit log view: every line parsed into a row, the rows
// filtered and sorted, and every cell made into the XML export's text, which
// must give a document an XML parser accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "console/models/log/audit_log.h"
#include "console/models/log/audit_log_view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    cv::LogLoadResult result = cv::ParseLogText(text);
    cv::LogRows rows;
    rows.SetRows(std::move(result.rows));
    rows.SetSearch(text.substr(0, 4));
    rows.SetSort(cv::lcUserName, false);
    std::string xml = "<log>";
    for (const std::size_t index : rows.Order()) {
        for (int column = 0; column < cv::kLogColumnCount; ++column) {
            xml += "<v>" + cv::XmlCellText(cv::LogCellText(rows.Row(index), column)) + "</v>";
        }
    }
    xml += "</log>";
    pugi::xml_document document;
    if (!document.load_string(xml.c_str())) {
        std::abort();
    }
    return 0;
}
