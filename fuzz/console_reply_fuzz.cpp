// Feeds a server's reply data to the readers the console runs on it: the list
// document of the all-information reply, read into an empty session and once
// more into the filled one (as a refresh does), each list on its own so that
// one that refuses the document does not hide the others; the permissions
// document of a database tree and its entry skeleton; the provider list of
// the hello reply.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "common/wire/database_tree.h"
#include "console/client/console_session.h"
#include "console/client/reply_loaders.h"
#include "console/client/view_sink.h"
#include "platform/clock.h"

namespace {

template <class Read>
void Attempt(Read read) {
    try {
        read();
    } catch (const std::exception&) {
        // The console shows the list's error text.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    cv::ConsoleSession session;
    cv::NoViews views;
    const cv::Clock clock;
    Attempt([&] {
        const auto document = cv::GetXmlDocument(text);
        const pugi::xml_node root = document->document_element();
        for (int pass = 0; pass < 2; ++pass) {
            Attempt([&] { cv::ReadServerInfo(root, session, clock); });
            Attempt([&] { cv::ReadConsoleServerOptions(root, session); });
            Attempt([&] { cv::ReadDatabases(root, session, views); });
            Attempt([&] { cv::ReadUsers(root, session, views); });
            Attempt([&] { cv::ReadGroups(root, session, views); });
            Attempt([&] { cv::ReadAlerts(root, session, views); });
            Attempt([&] { cv::ReadAzureTenants(root, session); });
            Attempt([&] { cv::ReadServerOidcProviders(root, session); });
            cv::ReadPolicies(root, session);
        }
        Attempt([&] { session.databases.Add().LoadFromXML(root); });
    });
    Attempt([&] { cv::ReadOidcProviders(text, session); });
    Attempt([&] { (void)cv::DecodeDatabaseTree(text); });
    cv::ClearAll(session, views);
    return 0;
}
