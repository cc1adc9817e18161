#pragma once
// The entry and database pickers of the notification properties dialog,
// without widgets. The entry picker lists one database's entries and
// folders as a tree with check boxes: a checked folder stands for all it
// holds, so nothing below a checked row can be checked. The database picker
// lists the databases by name, size and date of change.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

namespace cv {

struct ConsoleSession;
class TCRVAlertEntries;
class TInfo2Items;

struct EntryPickRow {
    std::string fingerprint;
    std::string name;
    // The folder text for a folder, else the display name of the kind.
    std::string type;
    std::string user;
    std::string url;
    bool isGroup = false;
    // The row of its folder; -1 at the top.
    int parent = -1;
    bool checked = false;
};

// The rows of an entry tree in tree order (a folder before what it holds).
// With a filter, an entry or folder whose name, user name and URL all lack
// it is left out with everything below it. At most kMaxPickRows rows and
// kMaxPickDepth levels.
inline constexpr std::size_t kMaxPickRows = 100000;
inline constexpr int kMaxPickDepth = 64;
std::vector<EntryPickRow> EntryPickRows(const TInfo2Items& entries, std::string_view filter);

class EntryPicker {
  public:
    explicit EntryPicker(const ConsoleSession& session) : session_(session) {}

    // The database whose entries are listed; false when it is the one
    // already chosen (nothing changes).
    bool ChooseDatabase(std::string_view id);
    const std::string& Database() const noexcept { return database_; }
    // Whether the console holds the chosen database's entry tree.
    bool HasEntryTree() const;
    // Lists the chosen database's entries again (checks are cleared).
    void Fill(std::string_view filter);

    const std::vector<EntryPickRow>& Rows() const noexcept { return rows_; }
    // False when a folder above the row is checked. Checking a row unchecks
    // everything below it.
    bool SetChecked(std::size_t row, bool checked);
    bool CanConfirm() const noexcept;
    // Clears the result and adds one entry per checked row, in tree order.
    void Result(TCRVAlertEntries& entries) const;

  private:
    const ConsoleSession& session_;
    std::string database_;
    std::vector<EntryPickRow> rows_;
};

struct DatabasePickRow {
    std::string id;
    std::string name;
    std::int64_t size = 0;
    TDateTime modified = 0;
};
// The databases whose name holds the filter (all for an empty one), in the
// console's order.
std::vector<DatabasePickRow> DatabasePickRows(const ConsoleSession& session,
                                              std::string_view filter);
// Column 0 by name, 1 by size, 2 by date of change.
void SortDatabasePicks(std::vector<DatabasePickRow>& rows, int column, bool ascending);

}  // namespace cv
