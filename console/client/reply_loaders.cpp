#include "console/client/reply_loaders.h"

#include <array>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/model/azure_tenants.h"
#include "common/model/groups.h"
#include "common/model/object_xml.h"
#include "common/model/oidc_providers.h"
#include "common/model/policies.h"
#include "common/model/server_information.h"
#include "common/model/users.h"
#include "common/passfile/utils.h"
#include "console/client/client_texts.h"
#include "platform/text.h"

namespace cv {

namespace {

// Whether every typed value of a database element converts. The object's
// own reader stops quietly at the first one that does not and keeps what it
// read, which would show a half-read database as if it were whole.
bool DatabaseElementReadable(const pugi::xml_node& node) {
    enum Kind { Boolean, Integer, Float };
    // not translated: the element's attribute names
    static constexpr XmlAttrNames<10> kNames({"IsFolder", "LastModified", "Created", "LastAccessed",
                                              "Disabled", "Size", "KeyType", "LogAccess",
                                              "ReasonDelete", "EntriesCount"});
    static constexpr std::array<Kind, 10> kKinds = {Boolean, Float,   Float,   Float,   Boolean,
                                                    Integer, Integer, Boolean, Boolean, Integer};
    const XmlAttrValues values(node, kNames);
    try {
        for (std::size_t i = 0; i < kKinds.size(); ++i) {
            const TOptionalValue& value = values[i];
            if (!value) {
                continue;
            }
            switch (kKinds[i]) {
                case Boolean:
                    VarAsBoolean(value, false);
                    break;
                case Integer:
                    XmlInt64(*value);
                    break;
                case Float:
                    VarAsFloat(value, 0);
                    break;
            }
        }
    } catch (const Exception&) {
        return false;
    }
    return true;
}

// Loads a list into the objects of the list it replaces: the element whose
// "Id" names an object of the old list is read into that object, made as new
// again first (ResetForReload), rather than into one made for it. A refresh
// then neither frees nor makes thousands of objects and their texts, and
// whoever holds an object sees it as the server now has it. The objects no
// element names are dropped with this.
template <class Collection>
class ListReload {
  public:
    using Item = std::remove_reference_t<decltype(std::declval<Collection&>()[0])>;

    explicit ListReload(Collection& items) : items_(items), old_(items.TakeItems()) {
        items_.Reserve(old_.size());
    }

    // The object to read the next element into, at the end of the
    // collection; id is the element's "Id".
    Item& Next(const TOptionalValue& id) {
        const std::size_t at = next_++;
        if (id) {
            const std::string_view text = *id;
            // A list mostly comes back in the order it had.
            const std::size_t found =
                at < old_.size() && old_[at] != nullptr && old_[at]->ID() == text ? at : Find(text);
            if (found < old_.size()) {
                std::shared_ptr<TCRVItem> item = std::move(old_[found]);
                item->ResetForReload();
                return items_.Append(std::static_pointer_cast<Item>(std::move(item)));
            }
        }
        return items_.AddFromXml();
    }

  private:
    // The old object of the identifier not taken yet, or old_.size().
    std::size_t Find(std::string_view id) {
        if (!indexed_) {
            indexed_ = true;
            index_.reserve(old_.size());
            for (std::size_t i = 0; i < old_.size(); ++i) {
                if (old_[i] != nullptr) {
                    // Keys stay valid: an object taken is reloaded with this
                    // very identifier and stays alive in the collection.
                    index_.emplace(old_[i]->ID(), i);
                }
            }
        }
        const auto found = index_.find(id);
        return found != index_.end() && old_[found->second] != nullptr ? found->second
                                                                       : old_.size();
    }

    Collection& items_;
    std::vector<std::shared_ptr<TCRVItem>> old_;
    std::size_t next_ = 0;
    bool indexed_ = false;
    std::unordered_map<std::string_view, std::size_t> index_;
};

}  // namespace

void ReadServerInfo(const pugi::xml_node& root, ConsoleSession& session, const Clock& clock) {
    std::optional<ServerInformation> read = ReadServerInformation(root);
    if (!read) {
        return;
    }
    ServerInfoValues& values = session.serverInfo;
    if (read->warnings) {
        values.warnings = std::move(*read->warnings);
    }
    if (read->clients) {
        values.activeUsers = read->clients->active;
        values.totalUsers = read->clients->known;
    }
    if (read->server) {
        ServerFacts& facts = *read->server;
        values.version = std::move(facts.version);
        session.serverName = std::move(facts.name);
        values.address = std::move(facts.address);
        values.port = std::move(facts.port);
        session.paused = facts.paused;
        values.startedAt = facts.startedAt.value_or(clock.Now());
        values.logFileName = std::move(facts.logFileName);
        values.mirrorRole = facts.mirrorRole.value_or(values.mirrorRole);
        if (facts.mirrorStatus) {
            values.mirrorStatus = std::move(*facts.mirrorStatus);
        }
    }
    if (read->databases) {
        values.filesCount = *read->databases;
    }
    if (read->sspiTargets) {
        session.sspiTargets = std::move(*read->sspiTargets);
    }
}

std::string ReadConsoleServerOptions(const pugi::xml_node& root, ConsoleSession& session) {
    // A copy, so that a value that does not convert leaves no half-updated
    // options for the options dialog to send back.
    ServerOptionValues read = session.options;
    const OptionsReadResult result = ReadServerOptions(root, read, OptionSide::Console);
    if (!result.foundServerOptions) {
        return {};
    }
    session.optionsError = result.failure;
    if (result.failure.empty()) {
        session.options = std::move(read);
    }
    return result.failure;
}

int ReadDatabases(const pugi::xml_node& root, ConsoleSession& session, ViewSink& views) {
    views.Clear(ConsoleView::Databases);
    int skipped = 0;
    {
        ListReload reload(session.databases);
        for (const pugi::xml_node& child : XmlElements(root.child("PasswordFiles"))) {
            if (!DatabaseElementReadable(child)) {
                ++skipped;
                continue;
            }
            reload.Next(FindXmlAttr(child, "Id")).LoadFromXML(child);
        }
    }
    views.Populate(ConsoleView::Databases);
    return skipped;
}

void ReadUsers(const pugi::xml_node& root, ConsoleSession& session, ViewSink& views) {
    views.Clear(ConsoleView::Users);
    {
        ListReload reload(session.users);
        for (const pugi::xml_node& child : XmlElements(root.child(kUserListElement))) {
            // Whether an account is signed in is a fact of the list, not of
            // the account's object form, which leaves it out; read while the
            // element and the account are at hand rather than in a second
            // walk of both.
            static constexpr auto kAccount = TCRVUserObject::kXmlAttrs;
            static constexpr XmlAttrNames kNames(
                JoinXmlAttrNames(kAccount, std::array<std::string_view, 1>{kConnectedAttribute}));
            static constexpr std::size_t kId = kNames.Find("Id");
            static_assert(kId < kAccount.size());
            const XmlAttrValues attrs(child, kNames);
            TCRVUserObject& user = reload.Next(attrs[kId]);
            user.ReadXml(child, attrs.Part<0, kAccount.size()>());
            user.SetConnected(VarAsBoolean(attrs[kAccount.size()], false));
        }
    }
    views.Populate(ConsoleView::Users);
}

void ReadGroups(const pugi::xml_node& root, ConsoleSession& session, ViewSink& views) {
    views.Clear(ConsoleView::Groups);
    session.groups.SettleMembers();
    {
        ListReload reload(session.groups);
        for (const pugi::xml_node& child : XmlElements(root.child(kGroupListElement))) {
            reload.Next(FindXmlAttr(child, "Id")).LoadFromXML(child);
        }
    }
    // Worked out when a view first asks: a refresh nobody opens a group's
    // members after does not copy thousands of identifiers.
    session.groups.DeriveMembersOnRead(session.users);
    views.Populate(ConsoleView::Groups);
}

void ReadAlerts(const pugi::xml_node& root, ConsoleSession& session, ViewSink& views) {
    session.alerts.LoadFromXML(root);
    views.Populate(ConsoleView::Alerts);
}

void ReadAzureTenants(const pugi::xml_node& root, ConsoleSession& session) {
    if (root.child(kTenantListElement)) {
        session.tenants.LoadFromXML(root);
    }
}

void ReadServerOidcProviders(const pugi::xml_node& root, ConsoleSession& session) {
    if (const pugi::xml_node list = root.child(kOidcProvidersElement)) {
        ReadOidcProviderList(list, session.oidcProviders);
    }
}

void ReadPolicies(const pugi::xml_node& root, ConsoleSession& session) noexcept {
    try {
        session.policies.Clear();
        const pugi::xml_node first = root.child(kPolicyListElement).first_child();
        for (pugi::xml_node node = first; node; node = node.next_sibling()) {
            if (node.type() == pugi::node_element) {
                session.policies.DefaultPolicy()->LoadFromXML(node);
                break;
            }
        }
    } catch (const std::exception&) {
        // The default policy is shown as far as it was read.
    }
}

void ReadOidcProviders(std::string_view documentText, ConsoleSession& session) {
    const auto document = GetXmlDocument(documentText);
    const pugi::xml_node root = document->document_element();
    const pugi::xml_node list =
        root.child(kOidcProvidersElement) ? root.child(kOidcProvidersElement) : root;
    ReadOidcProviderList(list, session.signInProviders);
}

std::unique_ptr<pugi::xml_document> GetXmlDocument(std::string_view text) {
    auto document = std::make_unique<pugi::xml_document>();
    const pugi::xml_parse_result parsed = document->load_buffer(text.data(), text.size());
    if (!parsed || !document->document_element()) {
        throw EInvalidFileFormat(ClientTextWith("ClientInvalidXml", parsed.description()));
    }
    return document;
}

void ClearAll(ConsoleSession& session, ViewSink& views) {
    for (const ConsoleView view :
         {ConsoleView::Databases, ConsoleView::Users, ConsoleView::Groups, ConsoleView::Alerts,
          ConsoleView::Log, ConsoleView::Permissions, ConsoleView::Dashboard}) {
        views.Clear(view);
    }
    session.users.Clear();
    session.groups.Clear();
    session.databases.Clear();
    session.alerts.Clear();
    session.policies.Clear();
    // Tenants hold tokens and client secrets of the server signed out from.
    session.tenants.Clear();
    session.oidcProviders.Clear();
    session.openDatabases.clear();
    session.selectedDatabaseId.clear();
    session.databaseTrees.clear();
    session.staleKinds = 0;
    session.SetRoles(0);
    session.myId.clear();
    session.lastServerData.clear();
    session.startFido2.clear();
    views.BuildNavigation();
}

}  // namespace cv
