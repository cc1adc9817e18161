/*
 * Answers Open and Search over LDAP. ConnectionFor picks host and port from the parsed path, and
 * Connect binds once for each such pair and keeps the handle. ResolveBase turns the path into a
 * distinguished name, asking the server when the path holds a GUID. Run sends the search through
 * RunRaw, which follows the pages and copies the library's results into entries, and then lets
 * CompleteRanges ask for the rest of attributes given in ranges. LDAP failures leave as EDirectory
 * with a text key. Connections, bind options and the request count are shared by all calls.
 */
#include "common/directory/ldap_directory.h"

#include <ldap.h>
#include <sasl/sasl.h>

#include <charconv>
#include <cstring>

#include "common/directory/ads_path.h"
#include "common/directory/ads_utils.h"
#include "platform/secure.h"
#include "platform/text.h"

namespace cv {

namespace {

// Returns deleted objects (tombstones) in searches.
constexpr const char* kShowDeletedOid = "1.2.840.113556.1.4.417";

// GSSAPI asks nothing; every prompt takes its default.
int SaslDefaults(LDAP*, unsigned, void*, void* prompts) {
    // The list has no count; it ends at the entry with SASL_CB_LIST_END. The results point to
    // strings that SASL or the program keeps, so nothing is allocated here, and len leaves out the
    // terminating NUL.
    for (auto* p = static_cast<sasl_interact_t*>(prompts); p->id != SASL_CB_LIST_END; ++p) {
        p->result = p->defresult != nullptr ? p->defresult : "";
        p->len = static_cast<unsigned>(std::strlen(static_cast<const char*>(p->result)));
    }
    return LDAP_SUCCESS;
}

// The library's reason stays in its own words: it is the one detail that
// tells a directory administrator what to look at.
[[noreturn]] void Raise(std::string_view key, std::vector<std::string> values, int code) {
    // The reason goes last, so its placeholder number depends on the caller: it is "%1" when
    // values is empty and "%2" when a base name was passed.
    values.emplace_back(ldap_err2string(code));
    throw EDirectory(key, std::move(values));
}

// Whether a TLS session with the directory comes about when its certificate
// is not checked. Nothing is sent over it (no bind, no request): it only
// tells a certificate the check refused from a server that does not answer,
// which the TLS library reports alike.
bool AnswersWithoutCertificateCheck(const std::string& uri, int timeoutSeconds) {
    LDAP* probe = nullptr;
    if (ldap_initialize(&probe, uri.c_str()) != LDAP_SUCCESS) {
        return false;
    }
    const int version = LDAP_VERSION3;
    ldap_set_option(probe, LDAP_OPT_PROTOCOL_VERSION, &version);
    timeval timeout{timeoutSeconds, 0};
    ldap_set_option(probe, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
    const int never = LDAP_OPT_X_TLS_NEVER;
    ldap_set_option(probe, LDAP_OPT_X_TLS_REQUIRE_CERT, &never);
    const int server = 0;
    // The TLS options above reach the handshake only through a new context, so this has to come
    // after them; 0 asks for a client's context.
    ldap_set_option(probe, LDAP_OPT_X_TLS_NEWCTX, &server);
    // This opens the connection and does the TLS handshake without a bind, which is all the
    // question needs. The handle is released whatever the answer.
    const bool answered = ldap_connect(probe) == LDAP_SUCCESS;
    ldap_unbind_ext_s(probe, nullptr, nullptr);
    return answered;
}

// Why a bind failed, in words a person can act on: a certificate the TLS
// layer would not trust reads as such, not as a server that does not answer.
[[noreturn]] void BindFailed(const std::string& uri, int code, const std::string& detail, bool tls,
                             int timeoutSeconds) {
    // This must come before the switch, which would report the same two codes as a server that
    // does not answer. It opens a second connection, so a failed TLS bind can take up to another
    // timeoutSeconds to be reported.
    if (tls && (code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR) &&
        AnswersWithoutCertificateCheck(uri, timeoutSeconds)) {
        throw EDirectory("dirUntrustedCertificate", {uri});
    }
    switch (code) {
        case LDAP_SERVER_DOWN:
        case LDAP_CONNECT_ERROR:
            throw EDirectory("dirNotAnswering", {uri});
        case LDAP_INVALID_CREDENTIALS:
            throw EDirectory("dirBadCredentials", {uri});
        case LDAP_TIMEOUT:
            throw EDirectory("dirTimedOut", {uri});
        default:
            // The server's own diagnostic follows the library's reason in parentheses, and is left
            // out when the server gave none.
            throw EDirectory("dirBindFailed",
                             {uri, std::string(ldap_err2string(code)) +
                                       (detail.empty() ? std::string() : " (" + detail + ")")});
    }
}

struct MessageFree {
    void operator()(LDAPMessage* message) const noexcept { ldap_msgfree(message); }
};
using Message = std::unique_ptr<LDAPMessage, MessageFree>;

}  // namespace

// Owns one LDAP handle and closes it on destruction, also when Connect throws halfway. ld stays
// null until ldap_initialize succeeds. namingContext is filled by NamingContext on first use.
struct LdapDirectory::Connection {
    LDAP* ld = nullptr;
    std::string namingContext;
    ~Connection() {
        if (ld != nullptr) {
            ldap_unbind_ext_s(ld, nullptr, nullptr);
        }
    }
};

LdapDirectory::LdapDirectory(const LdapBindOptions& options) : options_(options) {
    if (!options_.user.empty() && !options_.useTls) {
        // A destructor does not run for an object whose constructor throws, so the copied password
        // has to be wiped here as well.
        SecureZero(options_.password.data(), options_.password.size());
        throw EDirectory("dirSimpleBindNeedsTls", {});
    }
}

// The password is held until now because a path naming a new host or port makes Connect bind again
// with it.
LdapDirectory::~LdapDirectory() {
    SecureZero(options_.password.data(), options_.password.size());
}

LdapDirectory::Connection& LdapDirectory::Connect(const std::string& host, int port) {
    const std::string key = host + ":" + std::to_string(port);
    // The map holds pointers, so a reference given out earlier stays valid when further
    // connections are added.
    if (const auto it = connections_.find(key); it != connections_.end()) {
        return *it->second;
    }
    auto connection = std::make_unique<Connection>();
    const std::string uri = std::string(options_.useTls ? "ldaps://" : "ldap://") +
                            (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                            std::to_string(port);
    int rc = ldap_initialize(&connection->ld, uri.c_str());
    if (rc != LDAP_SUCCESS) {
        throw EDirectory("dirUnreachable", {uri, ldap_err2string(rc)});
    }
    LDAP* ld = connection->ld;
    const int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    // Without this the library would follow referrals to other servers by itself.
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    // The Kerberos service name is built from the host as configured, never
    // from a reverse look-up that whoever answers DNS could steer.
    ldap_set_option(ld, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
    timeval timeout{options_.timeoutSeconds, 0};
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &timeout);
    if (options_.useTls) {
        const int demand = LDAP_OPT_X_TLS_DEMAND;
        ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        if (!options_.caFile.empty()) {
            ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, options_.caFile.c_str());
        }
        const int server = 0;
        // As with the probe, the certificate options take effect only through a context made after
        // they are set.
        ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &server);
    }
    if (!options_.user.empty()) {
        berval credentials{static_cast<ber_len_t>(options_.password.size()),
                           options_.password.data()};
        rc = ldap_sasl_bind_s(ld, options_.user.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr,
                              nullptr, nullptr);
    } else {
        // Without TLS the SASL layer must sign and seal.
        const char* properties = options_.useTls ? "minssf=0" : "minssf=56";
        ldap_set_option(ld, LDAP_OPT_X_SASL_SECPROPS, properties);
        // No name or password is passed: GSSAPI takes the identity from the Kerberos credentials
        // available to the process.
        rc = ldap_sasl_interactive_bind_s(ld, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET,
                                          SaslDefaults, nullptr);
    }
    // The bind counts as one request, whether or not it succeeded.
    ++roundTrips_;
    if (rc != LDAP_SUCCESS) {
        char* diagnostic = nullptr;
        // The diagnostic belongs to the handle, so it is read and copied before BindFailed throws
        // and the unwinding closes the connection.
        ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic);
        const std::string detail = diagnostic != nullptr ? diagnostic : "";
        ldap_memfree(diagnostic);
        BindFailed(uri, rc, detail, options_.useTls, options_.timeoutSeconds);
    }
    if (!options_.useTls) {
        // The layer the server agreed to must really sign and seal.
        sasl_ssf_t ssf = 0;
        if (ldap_get_option(ld, LDAP_OPT_X_SASL_SSF, &ssf) != LDAP_OPT_SUCCESS || ssf < 56) {
            throw EDirectory("dirNoSealing", {uri});
        }
    }
    // The connection is stored only after the bind and the sealing check, so a failed attempt
    // leaves nothing behind and the next call starts afresh.
    return *connections_.emplace(key, std::move(connection)).first->second;
}

const std::string& LdapDirectory::NamingContext(Connection& connection) {
    // An empty string means not read yet. The root entry is asked once per connection, because
    // another host may serve another domain.
    if (connection.namingContext.empty()) {
        static const std::vector<std::string> kAttributes{"defaultNamingContext"};
        const auto root =
            Run(connection, "", SearchScope::Base, "(objectClass=*)", kAttributes, 0, false, false);
        if (root.empty() || root.front().First("defaultNamingContext").empty()) {
            throw EDirectory("dirNoNamingContext", {});
        }
        connection.namingContext = root.front().First("defaultNamingContext");
    }
    return connection.namingContext;
}

LdapDirectory::Connection& LdapDirectory::ConnectionFor(const AdsPath& parsed) {
    const bool gc = parsed.provider == AdsProvider::GlobalCatalog;
    int port = parsed.port;
    // A port in the path wins, then the configured one, then the standard one. A global catalog
    // path without a port, with gcPort 0 and TLS on, ends at 3269.
    if (port == 0) {
        port = gc ? options_.gcPort : options_.port;
    }
    if (port == 0) {
        port = gc ? (options_.useTls ? 3269 : 3268) : (options_.useTls ? 636 : 389);
    }
    return Connect(parsed.host.empty() ? options_.host : parsed.host, port);
}

LdapDirectory::Base LdapDirectory::ResolveBase(std::string_view path, bool tombstones) {
    const AdsPath parsed = ParseAdsPath(path);
    Connection& connection = ConnectionFor(parsed);
    switch (parsed.target) {
        case AdsTarget::RootDse:
            return {&connection, "", true};
        case AdsTarget::DistinguishedName:
            // The name is taken as found without asking the server. Whether the object exists
            // shows only when the caller's own search runs.
            return {&connection, parsed.dn, true};
        case AdsTarget::Guid: {
            // "1.1" is LDAP's way to ask for no attributes, as only the entry's name is needed
            // here.
            static const std::vector<std::string> kNoAttributes{"1.1"};
            const auto bytes = HexToOctets(parsed.guid);
            // The GUID's bytes can include parentheses, "*" or NUL, so each one is escaped. A
            // deleted object is found only when the caller asked for tombstones.
            const auto found = Run(connection, NamingContext(connection), SearchScope::Subtree,
                                   "(objectGUID=" + EscapeFilterBytes(*bytes) + ")", kNoAttributes,
                                   0, tombstones, false);
            if (found.empty()) {
                return {&connection, "", false};
            }
            return {&connection, found.front().dn, true};
        }
        case AdsTarget::WellKnownGuid: {
            static const std::vector<std::string> kAttributes{"wellKnownObjects"};
            // A missing container comes back as an empty result because of the last argument, and
            // so ends as not found instead of raising.
            const auto found = Run(connection, parsed.dn, SearchScope::Base, "(objectClass=*)",
                                   kAttributes, 0, false, true);
            const std::string prefix = "B:32:" + parsed.guid + ":";
            if (!found.empty()) {
                if (const auto* known = found.front().Find("wellKnownObjects")) {
                    for (const auto& value : known->values) {
                        // The longer-than-prefix test makes sure that a name follows the GUID.
                        // Case is ignored because hex digits may be written either way.
                        if (value.size() > prefix.size() &&
                            strncasecmp(value.c_str(), prefix.c_str(), prefix.size()) == 0) {
                            return {&connection, value.substr(prefix.size()), true};
                        }
                    }
                }
            }
            return {&connection, "", false};
        }
    }
    return {&connection, "", false};
}

std::vector<DirectoryEntry> LdapDirectory::Run(Connection& connection, const std::string& base,
                                               SearchScope scope, const std::string& filter,
                                               std::span<const std::string> attributes,
                                               int pageSize, bool tombstones, bool missingIsEmpty) {
    auto entries =
        RunRaw(connection, base, scope, filter, attributes, pageSize, tombstones, missingIsEmpty);
    for (auto& entry : entries) {
        CompleteRanges(connection, entry);
    }
    return entries;
}

// Active Directory gives a long multi-valued attribute (a big group's member)
// in ranges, as "member;range=0-1499"; a truncated member list would drop
// memberships, so every range is read.
void LdapDirectory::CompleteRanges(Connection& connection, DirectoryEntry& entry) {
    constexpr std::string_view kRange = ";range=";
    for (auto& attribute : entry.attributes) {
        // Lower-casing ASCII keeps the length, so the position found also fits the name as the
        // server spelled it. For "member;range=0-1499" it is 6, which leaves "member" and the
        // range "0-1499".
        const auto marker = LowerCaseAscii(attribute.name).find(kRange);
        if (marker == std::string::npos) {
            continue;
        }
        const std::string name = attribute.name.substr(0, marker);
        std::string range = attribute.name.substr(marker + kRange.size());
        // Each range holds at least one value, so this ends.
        for (std::size_t reads = 0; reads <= attribute.values.size(); ++reads) {
            const auto dash = range.find('-');
            if (dash == std::string::npos) {
                throw EDirectory("dirMalformedRange", {name});
            }
            // The part after the dash is the index of the last value received, or "*" when nothing
            // follows. From "0-1499" the next request asks for "member;range=1500-*", whose open
            // end lets the server choose how many to send.
            const std::string high = range.substr(dash + 1);
            if (high == "*") {
                break;
            }
            unsigned long last = 0;
            const auto [end, error] = std::from_chars(high.data(), high.data() + high.size(), last);
            // The whole text has to be a number that fits; from_chars alone would accept "1499x"
            // and stop at the x.
            if (error != std::errc() || end != high.data() + high.size()) {
                throw EDirectory("dirMalformedRange", {name});
            }
            const std::vector<std::string> wanted{name + ";range=" + std::to_string(last + 1) +
                                                  "-*"};
            // RunRaw is called directly because Run would bring the entry just read back into this
            // method. Since a missing object is not taken as empty here, one deleted between two
            // ranges raises an error instead of passing for a short list.
            const auto more = RunRaw(connection, entry.dn, SearchScope::Base, "(objectClass=*)",
                                     wanted, 0, false, false);
            const DirectoryAttribute* next = nullptr;
            for (const auto& a :
                 more.empty() ? std::vector<DirectoryAttribute>{} : more.front().attributes) {
                if (LowerCaseAscii(a.name).starts_with(LowerCaseAscii(name) + ";range=")) {
                    next = &a;
                }
            }
            if (next == nullptr || next->values.empty()) {
                throw EDirectory("dirRangeIncomplete", {name});
            }
            attribute.values.insert(attribute.values.end(), next->values.begin(),
                                    next->values.end());
            range = next->name.substr(name.size() + kRange.size());
        }
        attribute.name = name;
    }
}

std::vector<DirectoryEntry> LdapDirectory::RunRaw(Connection& connection, const std::string& base,
                                                  SearchScope scope, const std::string& filter,
                                                  std::span<const std::string> attributes,
                                                  int pageSize, bool tombstones,
                                                  bool missingIsEmpty) {
    std::vector<char*> names;
    for (const auto& name : attributes) {
        // The library wants pointers that are not const, in an array closed by null. They point
        // into the caller's strings, which must live until the last page is read. With no names
        // the array holds just the null, which asks for all user attributes.
        names.push_back(const_cast<char*>(name.c_str()));
    }
    names.push_back(nullptr);
    const int ldapScope = scope == SearchScope::Base       ? LDAP_SCOPE_BASE
                          : scope == SearchScope::OneLevel ? LDAP_SCOPE_ONELEVEL
                                                           : LDAP_SCOPE_SUBTREE;
    const bool wantsDn =
        attributes.empty() || std::any_of(attributes.begin(), attributes.end(), [](const auto& a) {
            return strcasecmp(a.c_str(), "distinguishedName") == 0;
        });
    LDAP* ld = connection.ld;
    std::vector<DirectoryEntry> out;
    berval* cookie = nullptr;
    // The control carries no value and is marked as not critical, so a server that does not know
    // it ignores it and does not refuse the search.
    LDAPControl showDeleted{const_cast<char*>(kShowDeletedOid), {0, nullptr}, 0};
    timeval timeout{options_.timeoutSeconds, 0};
    // Each turn fetches one page and appends to out. With pageSize 1000, 2500 matches take three
    // turns, each counted as a request; with pageSize 0 the cookie stays null and there is a
    // single turn.
    do {
        LDAPControl* page = nullptr;
        std::vector<LDAPControl*> controls;
        if (pageSize > 0) {
            const int rc =
                ldap_create_page_control(ld, static_cast<ber_int_t>(pageSize), cookie, 0, &page);
            if (rc != LDAP_SUCCESS) {
                // The cookie is a plain pointer, so it has to be freed before the throw.
                ber_bvfree(cookie);
                Raise("dirPagingFailed", {}, rc);
            }
            controls.push_back(page);
        }
        if (tombstones) {
            controls.push_back(&showDeleted);
        }
        controls.push_back(nullptr);
        LDAPMessage* raw = nullptr;
        ++roundTrips_;
        int rc = ldap_search_ext_s(ld, base.c_str(), ldapScope, filter.c_str(), names.data(), 0,
                                   controls.data(), nullptr, &timeout, LDAP_NO_LIMIT, &raw);
        // The library can hand back a message together with an error code, so it is owned before
        // rc is looked at.
        Message result(raw);
        if (page != nullptr) {
            ldap_control_free(page);
        }
        ber_bvfree(cookie);
        // Cleared so that the loop ends unless this page's response brings a new cookie.
        cookie = nullptr;
        if (rc == LDAP_NO_SUCH_OBJECT && missingIsEmpty) {
            return out;
        }
        // Other codes raise, and the entries gathered so far are dropped: a search stopped by a
        // size limit does not pass for a complete one.
        if (rc != LDAP_SUCCESS) {
            Raise("dirSearchFailed", {base}, rc);
        }
        for (LDAPMessage* entry = ldap_first_entry(ld, result.get()); entry != nullptr;
             entry = ldap_next_entry(ld, entry)) {
            DirectoryEntry item;
            if (char* dn = ldap_get_dn(ld, entry)) {
                item.dn = dn;
                ldap_memfree(dn);
            }
            BerElement* ber = nullptr;
            for (char* name = ldap_first_attribute(ld, entry, &ber); name != nullptr;
                 name = ldap_next_attribute(ld, entry, ber)) {
                DirectoryAttribute attribute{name, {}};
                if (berval** values = ldap_get_values_len(ld, entry, name)) {
                    for (berval** v = values; *v != nullptr; ++v) {
                        // The length is passed along because a binary value such as objectGUID may
                        // contain NUL bytes.
                        attribute.values.emplace_back((*v)->bv_val, (*v)->bv_len);
                    }
                    ldap_value_free_len(values);
                }
                ldap_memfree(name);
                item.attributes.push_back(std::move(attribute));
            }
            // The 0 keeps the buffer, which belongs to the message and is freed with it.
            ber_free(ber, 0);
            // Active Directory stores the name as an attribute as well.
            if (wantsDn && !item.Has("distinguishedName") && !item.dn.empty()) {
                item.Add("distinguishedName", item.dn);
            }
            out.push_back(std::move(item));
        }
        if (pageSize > 0) {
            int code = 0;
            LDAPControl** returned = nullptr;
            // The final 0 leaves the message alone, as result still owns it.
            rc =
                ldap_parse_result(ld, result.get(), &code, nullptr, nullptr, nullptr, &returned, 0);
            if (rc == LDAP_SUCCESS && returned != nullptr) {
                if (LDAPControl* response =
                        ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr)) {
                    ber_int_t estimate = 0;
                    berval next{0, nullptr};
                    // An empty cookie is the server's sign that this was the last page. Otherwise
                    // it is duplicated, because next's own buffer is freed just below.
                    if (ldap_parse_pageresponse_control(ld, response, &estimate, &next) ==
                            LDAP_SUCCESS &&
                        next.bv_len > 0) {
                        cookie = ber_bvdup(&next);
                    }
                    ber_memfree(next.bv_val);
                }
            }
            ldap_controls_free(returned);
        }
    } while (cookie != nullptr);
    return out;
}

std::optional<DirectoryEntry> LdapDirectory::Open(std::string_view path,
                                                  std::span<const std::string> attributes) {
    const AdsPath parsed = ParseAdsPath(path);
    if (parsed.target == AdsTarget::Guid) {
        // One search finds the object and reads it.
        Connection& connection = ConnectionFor(parsed);
        const auto bytes = HexToOctets(parsed.guid);
        // Being deleted is tested in the same filter, so a tombstone with this GUID gives an empty
        // result without a second request.
        auto found = Run(connection, NamingContext(connection), SearchScope::Subtree,
                         "(&(objectGUID=" + EscapeFilterBytes(*bytes) + ")(!(isDeleted=TRUE)))",
                         attributes, 0, false, false);
        if (found.empty()) {
            return std::nullopt;
        }
        return std::move(found.front());
    }
    const Base base = ResolveBase(path, false);
    if (!base.found) {
        return std::nullopt;
    }
    // Deleted objects are invisible without the show-deleted control; a
    // directory that keeps them in place marks them isDeleted.
    auto found = Run(*base.connection, base.dn, SearchScope::Base,
                     base.dn.empty() ? "(objectClass=*)" : "(!(isDeleted=TRUE))", attributes, 0,
                     false, true);
    if (found.empty()) {
        return std::nullopt;
    }
    return std::move(found.front());
}

std::vector<DirectoryEntry> LdapDirectory::Search(const DirectorySearch& search) {
    const Base base = ResolveBase(search.base, search.tombstones);
    if (!base.found) {
        throw EDirectory("dirNoSuchObject", {search.base});
    }
    // The caller's filter needs its own parentheses, since it is set into the "and" as it stands:
    // "(objectClass=user)" becomes "(&(objectClass=user)(!(isDeleted=TRUE)))".
    const std::string filter =
        search.tombstones ? search.filter : "(&" + search.filter + "(!(isDeleted=TRUE)))";
    // ResolveBase does not check a distinguished name, so one that is missing fails here with
    // dirSearchFailed, while an unknown GUID has already raised dirNoSuchObject above.
    return Run(*base.connection, base.dn, search.scope, filter, search.attributes, search.pageSize,
               search.tombstones, false);
}

}  // namespace cv
