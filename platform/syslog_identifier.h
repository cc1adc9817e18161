#pragma once
// The name under which the server's entries appear in syslog and the
// journal, for the server that writes them and the console that reads them.

#include <string>
#include <string_view>

namespace cv {

// The source under which the server writes its event log entries.
inline constexpr std::string_view kServerEventSource = "Corvane Server 18";

// The identifier a source's entries carry in syslog and the journal: the
// name with every blank as "-", since both cut an identifier at the first
// blank and would file the entries under its first word.
std::string SyslogIdentifier(std::string_view sourceName);

}  // namespace cv
