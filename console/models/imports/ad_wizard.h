#pragma once
// The Active Directory import wizard as a whole: its pages and buttons, the
// connect step, the picks of the explorer or the search, the not-found list
// and the import run. The Qt dialog binds these; nothing here knows Qt.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/models/imports/ad_connection.h"
#include "console/models/imports/ad_explorer.h"
#include "console/models/imports/ad_import.h"
#include "console/models/imports/directory_import.h"
#include "platform/secure.h"

namespace cv {

struct ConsoleSession;
class WaitDialog;

enum class AdPage { Login = 0, Explorer = 1, Search = 2, NotFound = 3, Progress = 4 };

struct AdButtons {
    bool back = false;
    bool next = false;
    bool close = false;
    // Ignore, Disable and Delete on the not-found page.
    bool actions = false;
};

class AdWizard {
  public:
    AdWizard(ConsoleSession& session, ImportRequests& requests, WaitDialog& wait,
             AdDirectoryFactory& factory, AdSettings settings);
    ~AdWizard();

    const ConsoleSession& Session() const noexcept { return session_; }
    AdSettings& Settings() noexcept { return settings_; }
    // Kept only while the wizard lives, wiped then.
    SecureString& Password() noexcept { return password_; }

    AdPage Page() const noexcept { return page_; }
    std::string NextCaption() const;
    AdButtons Buttons(bool notFoundSelection) const;
    // Close is refused while the tree is built or an import runs.
    bool MayClose() const noexcept { return !building_ && !importing_; }

    // Next: on the sign-in page connects (an error text when it failed, the
    // page stays) and links accounts of the older provider to their objects
    // (ConvertWinNTObjects), on a picking page goes to the not-found list or runs the
    // import, on the not-found page runs the import. The caller asks
    // ConfirmDeletes first where Next starts a run.
    std::string Next();
    void Back();
    // The not-found entries set to Delete that a run would carry out.
    std::size_t PendingDeletes() const;

    // The search page's button; an error text, empty when it went through.
    std::string Search(std::string_view name, std::string_view description, bool users,
                       bool groups);

    AdExplorer* Explorer() noexcept { return explorer_.get(); }
    std::vector<AdSearchRow>& SearchRows() noexcept { return searchRows_; }
    std::vector<NotFoundEntry>& NotFound() noexcept { return notFound_; }
    void SortNotFound(int column);
    const ImportRun* Run() const noexcept { return run_.get(); }
    const ImportOutcome& Outcome() const noexcept { return outcome_; }
    // Accounts of the older provider wait for conversion: some account's
    // path holds "WinNT://".
    static bool ConversionRequired(const ConsoleSession& session);

  private:
    std::string Connect();
    void StartRun();

    ConsoleSession& session_;
    ImportRequests& requests_;
    WaitDialog& wait_;
    AdDirectoryFactory& factory_;
    AdSettings settings_;
    SecureString password_;
    AdPage page_ = AdPage::Login;
    bool building_ = false;
    bool importing_ = false;
    bool searchMode_ = false;
    std::optional<AdConnection> connection_;
    std::unique_ptr<AdExplorer> explorer_;
    std::unique_ptr<AdImportSource> source_;
    std::vector<AdSearchRow> searchRows_;
    std::vector<NotFoundEntry> notFound_;
    int sortColumn_ = 0;
    int sortDirection_ = 1;
    std::unique_ptr<ImportRun> run_;
    ImportOutcome outcome_;
    std::string error_;
};

}  // namespace cv
