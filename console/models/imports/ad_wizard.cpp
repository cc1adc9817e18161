/*
 * Carries the Active Directory import through its pages: the current page, two busy flags and the
 * not-found list decide what Next does, and captions and buttons are worked out from them on
 * request. Signing in comes first, because Connect creates the connection, the import source and,
 * outside search mode, the explorer that a run dereferences. The ticked rows or tree nodes then
 * become import records, which ImportRun receives together with the not-found entries. Failures
 * come back as text, while a cancel travels on as EAbort or ends up in the outcome.
 */
#include "console/models/imports/ad_wizard.h"

#include <algorithm>

#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/wait_dialog.h"
#include "platform/text.h"

namespace cv {

AdWizard::AdWizard(ConsoleSession& session, ImportRequests& requests, WaitDialog& wait,
                   AdDirectoryFactory& factory, AdSettings settings)
    : session_(session),
      requests_(requests),
      wait_(wait),
      factory_(factory),
      settings_(std::move(settings)) {}

AdWizard::~AdWizard() = default;

bool AdWizard::ConversionRequired(const ConsoleSession& session) {
    const auto older = [](const TCRVItem& item) {
        return AsciiContainsText(item.AdsPath(), "WinNT://");
    };
    return std::any_of(session.users.begin(), session.users.end(), older) ||
           std::any_of(session.groups.begin(), session.groups.end(), older);
}

std::string AdWizard::NextCaption() const {
    switch (page_) {
        case AdPage::Login:
            return ConsoleText("impSignIn");
        case AdPage::Explorer:
        case AdPage::Search:
            return ConsoleText(notFound_.empty() ? "impImport" : "impNext");
        case AdPage::NotFound:
            return ConsoleText("impImport");
        case AdPage::Progress:
            break;
    }
    return ConsoleText("impNext");
}

AdButtons AdWizard::Buttons(bool notFoundSelection) const {
    AdButtons b;
    b.close = MayClose();
    b.back = b.close && page_ != AdPage::Login;
    switch (page_) {
        case AdPage::Login:
            b.next = true;
            break;
        case AdPage::Explorer:
        case AdPage::NotFound:
            // An entry in the not-found list is enough to go on without a tick, since the run
            // receives that list too.
            b.next = building_ || !notFound_.empty() || (explorer_ && explorer_->AnyChecked());
            b.actions = page_ == AdPage::NotFound && notFoundSelection;
            break;
        case AdPage::Search:
            b.next = building_ || !notFound_.empty() ||
                     std::any_of(searchRows_.begin(), searchRows_.end(),
                                 [](const AdSearchRow& r) { return r.checked; });
            break;
        case AdPage::Progress:
            b.next = importing_;
            break;
    }
    return b;
}

std::string AdWizard::Connect() {
    // Copied once per sign-in: StartRun and Back go by this copy, so a changed setting takes
    // effect at the next Connect.
    searchMode_ = settings_.searchMode;
    // The explorer and the source were built on the connection, so they are dropped before it.
    explorer_.reset();
    source_.reset();
    searchRows_.clear();
    notFound_.clear();
    connection_.reset();
    try {
        const WaitScope waiting(wait_);
        wait_.Update(ConsoleText("adConnecting"), 0, 0);
        connection_ = ConnectAd(factory_, settings_, std::string_view(password_));
    } catch (const EAbort&) {
        // Caught ahead of the general handler, so a cancel is not turned into an error text.
        throw;
    } catch (const std::exception& error) {
        page_ = AdPage::Login;
        return DirectoryErrorText(error);
    }
    PushHistory(settings_.history, connection_->historyText);
    // Before anything is matched: the import finds converted accounts by
    // their new GUID and updates them instead of adding them again.
    if (ConversionRequired(session_)) {
        ConvertWinNTObjects(*connection_, session_, wait_);
    }
    source_ = std::make_unique<AdImportSource>(*connection_);
    if (searchMode_) {
        page_ = AdPage::Search;
        return {};
    }
    page_ = AdPage::Explorer;
    explorer_ = std::make_unique<AdExplorer>(*connection_, session_, wait_);
    building_ = true;
    std::string error = explorer_->Build(settings_.recursive);
    // Reached outside search mode only, so a search import has an empty not-found list and goes
    // straight from the picks to the run.
    if (error.empty() && settings_.scanDeleted) {
        // The stored action is clamped before the cast: 7 becomes 2 and -1 becomes 0.
        notFound_ = ListNotFound(
            session_, DeletedObjectKeys(*connection_),
            static_cast<NotFoundAction>(std::clamp(session_.options.ADSyncAction, 0, 2)));
        cv::SortNotFound(notFound_, session_, sortColumn_, sortDirection_);
    }
    building_ = false;
    return error.empty() ? std::string() : ConsoleText("adReadError") + "\n" + error;
}

std::string AdWizard::Search(std::string_view name, std::string_view description, bool users,
                             bool groups) {
    if (!connection_) {
        return {};
    }
    try {
        // The rows are replaced once the read has succeeded; a failed search leaves the earlier
        // ones with their ticks.
        searchRows_ = SearchAd(*connection_, session_, wait_, name, description, users, groups);
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& error) {
        return DirectoryErrorText(error);
    }
    return {};
}

void AdWizard::SortNotFound(int column) {
    // A repeated column flips the direction, another one starts at 1: from column 0 and direction
    // 1, column 0 gives -1 and column 2 then gives 1.
    sortDirection_ = column == sortColumn_ ? -sortDirection_ : 1;
    sortColumn_ = column;
    cv::SortNotFound(notFound_, session_, sortColumn_, sortDirection_);
}

std::size_t AdWizard::PendingDeletes() const {
    return CountDeletes(notFound_);
}

void AdWizard::StartRun() {
    page_ = AdPage::Progress;
    importing_ = true;
    // Clears importing_ on each way out, a rethrown EAbort included; otherwise MayClose would go
    // on refusing.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{importing_};
    outcome_ = {};
    run_ = std::make_unique<ImportRun>(session_, requests_, wait_, *source_);
    std::vector<ImportRecord> records;
    try {
        // Just one side is evaluated, which matters because explorer_ is null in search mode.
        records = searchMode_ ? SearchRecords(searchRows_, *source_, wait_)
                              : ExplorerRecords(*explorer_, *source_, wait_);
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& error) {
        outcome_.error = DirectoryErrorText(error);
        return;
    }
    // Stops before Run, so picks collected up to a cancel are not imported.
    if (wait_.Cancelled()) {
        outcome_.cancelled = true;
        return;
    }
    outcome_ = run_->Run(records, searchMode_, notFound_);
}

std::string AdWizard::Next() {
    switch (page_) {
        case AdPage::Login:
            return Connect();
        case AdPage::Explorer:
        case AdPage::Search:
            if (!notFound_.empty()) {
                page_ = AdPage::NotFound;
                return {};
            }
            StartRun();
            return outcome_.error;
        case AdPage::NotFound:
            StartRun();
            return outcome_.error;
        case AdPage::Progress:
            break;
    }
    return {};
}

void AdWizard::Back() {
    if (building_) {
        return;
    }
    switch (page_) {
        case AdPage::Login:
            break;
        case AdPage::Explorer:
        case AdPage::Search:
            page_ = AdPage::Login;
            break;
        case AdPage::NotFound:
        case AdPage::Progress:
            // From the progress page this leads to the picks, not to the not-found list.
            page_ = searchMode_ ? AdPage::Search : AdPage::Explorer;
            break;
    }
}

}  // namespace cv
