#pragma once
// The server's texts for people, in five languages, looked up by key ("IDS_"
// numbers and "str" names) in the active language: the server's key space of
// the text catalogue. A text missing in a language falls back to English,
// then to the key itself.
//
// The store is also the process's source of the system's error texts
// (SysErrorMessage), so that audit reasons and error replies follow the
// language; a server has one store, and the newest one alive is the source.
//
// The texts that other units read on every thread (ServerTexts) are published
// as one immutable snapshot: a language change builds a new snapshot and
// swaps it in, so a reader always sees one complete language.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/text/shared_strings.h"
#include "common/text/text_catalogue.h"
#include "platform/syserror.h"

namespace cv {

// The texts the server keeps at hand: the shared ones and its own, one per
// key of the same name.
struct ServerTexts : SharedStrings {
    std::string strRSP_NO_ADMIN;
    std::string strDEF_ADMIN_DESC;
    std::string strRSP_PASSWORD_ERROR_ALREADY_LOGGED;
    std::string strRSP_PASSWORD_ERROR_IP;
    std::string strRSP_PASSWORD_ERROR;
    std::string strSEntryAccessed;
    std::string IDS_310;
    std::string IDS_248;
};

class TextStore final : public ErrorTextSource {
  public:
    // The built-in tables; English active, the shared texts in English.
    TextStore();
    ~TextStore() override;
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    // The text of the key in the active language.
    std::string Text(std::string_view key) const;
    std::string Text(TextLanguage language, std::string_view key) const;

    TextLanguage ActiveLanguage() const noexcept { return active_.load(); }
    // Makes the language active and publishes its shared texts
    // (UpdateStrings). A number outside 1..5 is refused: false, nothing
    // changes.
    bool SetActiveLanguage(int language);
    // Rebuilds the shared texts in the active language and publishes them.
    void UpdateStrings();

    // The current snapshot of the shared texts; never null, never changed
    // after it was published.
    std::shared_ptr<const ServerTexts> Texts() const noexcept { return texts_.load(); }

    // The error number's text in the active language.
    std::string ErrorText(std::uint32_t code) const override;

  private:
    // Builds and swaps in the shared texts; the caller holds changeMutex_.
    void Publish();

    const TextCatalogue catalogue_;
    std::atomic<TextLanguage> active_{TextLanguage::English};
    std::atomic<std::shared_ptr<const ServerTexts>> texts_;
    std::mutex changeMutex_;  // one language change at a time
};

}  // namespace cv
