#pragma once
// The two small dialogs of the permission editor as plain state: the
// effective rights list (one row per right, ticked when the rights hold it)
// and the seal status form (what the permission's seal is, who issued it,
// for when and whom, and which new status OK may take).

#include <cstdint>
#include <string>
#include <vector>

namespace cv {

struct ConsoleSession;
class TCRVAccessRights;

struct EffectiveRightsRow {
    std::string text;
    bool ticked = false;
};

// Sixteen rows in the order of the editor's matrix; entry: the entry
// variant's wording of the first five.
std::vector<EffectiveRightsRow> EffectiveRightsRows(bool entry, std::uint32_t rights);

struct SealStatusForm {
    SealStatusForm(const ConsoleSession& session, const TCRVAccessRights& permission);

    // OK: a status is chosen and it is not the current one.
    bool OkEnabled() const noexcept { return chosen >= 0 && chosen <= 4 && chosen != current; }

    // The status texts in list order (0 unsealed ... 4 broken).
    std::vector<std::string> statuses;
    int current = 0;
    // The list's selection: the current status, none (-1) for a status the
    // list does not have.
    int chosen = -1;
    std::string currentText;
    std::string issuer;
    std::string timeSpan;
    std::string principal;
};

}  // namespace cv
