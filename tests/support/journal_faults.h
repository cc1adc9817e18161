#pragma once
// A disk that fills up just after the server data file is written: from
// then on, writes to the journal of one database folder fail with ENOSPC.
// That is the moment a kill would come between naming a new key and the
// journal starting anew on the file under it.

#include <string>

namespace cv::test {

class JournalFullAfterSettings {
  public:
    // `databaseFolder`: the folder's own name ("Docs.dbp").
    explicit JournalFullAfterSettings(std::string databaseFolder);
    ~JournalFullAfterSettings();
    JournalFullAfterSettings(const JournalFullAfterSettings&) = delete;
    JournalFullAfterSettings& operator=(const JournalFullAfterSettings&) = delete;

    // The server data file was written while this was in force.
    bool SettingsWritten() const noexcept;
};

}  // namespace cv::test
