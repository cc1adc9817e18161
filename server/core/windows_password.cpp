/*
 * Checks a user's password by asking Kerberos for a ticket and then verifying that ticket with a
 * key from the keytab. The check first settles which realm and user name are meant, then requests
 * the credentials, opens the keytab and verifies against the configured target or, without one,
 * against the keytab's principals in turn. Small owner structs free the library's objects on every
 * return path. A failure ends in one lambda that fills the caller's error text and returns false.
 */
#include "server/core/windows_password.h"

#include <krb5.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/error_codes.h"
#include "platform/secure.h"
#include "platform/syserror.h"
#include "platform/text.h"

namespace cv {

namespace {

// Owners of the library's objects for one check.
struct Context {
    ~Context() {
        if (handle != nullptr) {
            krb5_free_context(handle);
        }
    }
    krb5_context handle = nullptr;
};

struct Principal {
    explicit Principal(krb5_context c) : context(c) {}
    ~Principal() {
        if (handle != nullptr) {
            krb5_free_principal(context, handle);
        }
    }
    krb5_context context;
    krb5_principal handle = nullptr;
};

struct Credentials {
    explicit Credentials(krb5_context c) : context(c) {}
    ~Credentials() {
        if (filled) {
            krb5_free_cred_contents(context, &creds);
        }
    }
    krb5_context context;
    krb5_creds creds{};
    // Set only once the library has delivered credentials, so the destructor does not free the
    // contents of a request that failed.
    bool filled = false;
};

struct Keytab {
    explicit Keytab(krb5_context c) : context(c) {}
    ~Keytab() {
        if (handle != nullptr) {
            krb5_kt_close(context, handle);
        }
    }
    krb5_context context;
    krb5_keytab handle = nullptr;
};

struct InitOptions {
    explicit InitOptions(krb5_context c) : context(c) {}
    ~InitOptions() {
        if (handle != nullptr) {
            krb5_get_init_creds_opt_free(context, handle);
        }
    }
    krb5_context context;
    krb5_get_init_creds_opt* handle = nullptr;
};

std::string ErrorText(krb5_context context, krb5_error_code code) {
    if (context != nullptr) {
        const char* message = krb5_get_error_message(context, code);
        // Copied before the library's message is freed; an empty message falls through to the
        // numeric text below.
        std::string text = message != nullptr ? message : "";
        krb5_free_error_message(context, message);
        if (!text.empty()) {
            return text;
        }
    }
    char text[48];
    std::snprintf(text, sizeof text, "Kerberos error %ld", static_cast<long>(code));
    return text;
}

std::string DefaultRealm(krb5_context context) {
    char* realm = nullptr;
    if (krb5_get_default_realm(context, &realm) != 0 || realm == nullptr) {
        // An empty result makes the check refuse a user who names neither a realm nor a domain.
        return {};
    }
    std::string result = realm;
    krb5_free_default_realm(context, realm);
    return result;
}

// The distinct principals of the keytab's entries, in keytab order.
std::vector<std::string> KeytabPrincipals(krb5_context context, krb5_keytab keytab) {
    std::vector<std::string> names;
    krb5_kt_cursor cursor;
    if (krb5_kt_start_seq_get(context, keytab, &cursor) != 0) {
        return names;
    }
    krb5_keytab_entry entry;
    while (krb5_kt_next_entry(context, keytab, &entry, &cursor) == 0) {
        char* name = nullptr;
        if (krb5_unparse_name(context, entry.principal, &name) == 0) {
            // A keytab has an entry for each key version and encryption type, so one principal
            // usually appears several times; verifying it once is enough.
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                names.emplace_back(name);
            }
            krb5_free_unparsed_name(context, name);
        }
        // The library allocates the contents anew for each entry, so they are released inside the
        // loop, even when the name could not be unparsed.
        krb5_free_keytab_entry_contents(context, &entry);
    }
    krb5_kt_end_seq_get(context, keytab, &cursor);
    return names;
}

}  // namespace

TcvNTLMAuthenticator::TcvNTLMAuthenticator(int package) : package_(package) {
    if (package < 0 || package > 2) {
        RaiseOSError(kErrInvalidParameter);
    }
}

bool TcvNTLMAuthenticator::checkWindowsAccount(std::string_view domain, std::string_view user,
                                               std::string_view password,
                                               std::string* lastError) const {
    // Declared before the other owners and therefore destroyed last: each of them needs the
    // context to free its object.
    Context context;
    // Code 0 stands for a refusal that did not come from Kerberos and is reported as a plain logon
    // failure.
    const auto fail = [&](krb5_error_code code) {
        if (lastError != nullptr) {
            *lastError =
                code == 0 ? SysErrorMessage(kErrLogonFailure) : ErrorText(context.handle, code);
        }
        return false;
    };
    if (user.empty() || password.empty()) {
        return fail(0);
    }
    if (const krb5_error_code code = krb5_init_context(&context.handle); code != 0) {
        return fail(code);
    }

    // "name@realm" names its realm; otherwise the domain leads to it.
    std::string userPart(user);
    std::string realm;
    if (const auto at = user.rfind('@'); at != std::string_view::npos) {
        userPart = std::string(user.substr(0, at));
        realm = UpperCaseAscii(user.substr(at + 1));
    } else {
        const std::string defaultRealm = DefaultRealm(context.handle);
        if (domain.empty()) {
            realm = defaultRealm;
        } else if (domain.find('.') != std::string_view::npos) {
            // A dot marks the domain as a realm name: "example.com" becomes "EXAMPLE.COM". Realm
            // names are case-sensitive and by convention upper case.
            realm = UpperCaseAscii(domain);
        } else {
            // The map runs from realm to domain, so it is searched by value; if two realms share a
            // domain, the first in key order wins.
            for (const auto& [mappedRealm, mappedDomain] : realmDomains_) {
                if (SameText(mappedDomain, domain)) {
                    realm = mappedRealm;
                    break;
                }
            }
            if (realm.empty()) {
                const std::string_view firstLabel =
                    std::string_view(defaultRealm).substr(0, defaultRealm.find('.'));
                // With the default realm "CORP.EXAMPLE.COM", the domain "CORP" equals the first
                // label and gives the whole default realm, while "SALES" is tried as the realm
                // "SALES".
                realm = SameText(firstLabel, domain) ? defaultRealm : UpperCaseAscii(domain);
            }
        }
    }
    if (userPart.empty() || realm.empty()) {
        return fail(0);
    }

    // The user name is one name component: a "/" in it must not make it
    // another (service) principal.
    Principal client(context.handle);
    // The null pointer ends the variable list of name components; the cast makes sure that a
    // pointer is passed there.
    if (const krb5_error_code code = krb5_build_principal(
            context.handle, &client.handle, static_cast<unsigned int>(realm.size()), realm.c_str(),
            userPart.c_str(), static_cast<const char*>(nullptr));
        code != 0) {
        return fail(code);
    }

    InitOptions options(context.handle);
    if (const krb5_error_code code = krb5_get_init_creds_opt_alloc(context.handle, &options.handle);
        code != 0) {
        return fail(code);
    }
    // The ticket serves this check alone, so it need not be usable from elsewhere.
    krb5_get_init_creds_opt_set_forwardable(options.handle, 0);
    krb5_get_init_creds_opt_set_proxiable(options.handle, 0);

    Credentials credentials(context.handle);
    {
        // The library wants a terminated string, which a string_view does not promise. The block
        // ends the copy's life before the verification starts.
        const SecureString secret(password.begin(), password.end());
        // No prompter: an expired password is a refusal, not a question.
        const krb5_error_code code = krb5_get_init_creds_password(
            context.handle, &credentials.creds, client.handle, secret.c_str(), nullptr, nullptr, 0,
            nullptr, options.handle);
        // A wrong password, an unknown user and an unreachable KDC all end here; the library's
        // text tells them apart.
        if (code != 0) {
            return fail(code);
        }
        credentials.filled = true;
    }

    Keytab keytab(context.handle);
    // The "FILE:" prefix fixes the keytab type, so a colon in the path is not read as one.
    const krb5_error_code keytabCode =
        keytab_.empty()
            ? krb5_kt_default(context.handle, &keytab.handle)
            : krb5_kt_resolve(context.handle, ("FILE:" + keytab_.string()).c_str(), &keytab.handle);
    if (keytabCode != 0) {
        return fail(keytabCode);
    }
    // Without a key to check the ticket with, the answer could come from
    // anyone who can pose as the KDC: refuse rather than trust it.
    krb5_verify_init_creds_opt verifyOptions;
    krb5_verify_init_creds_opt_init(&verifyOptions);
    krb5_verify_init_creds_opt_set_ap_req_nofail(&verifyOptions, 1);
    const auto verify = [&](krb5_principal server) {
        return krb5_verify_init_creds(context.handle, &credentials.creds, server, keytab.handle,
                                      nullptr, &verifyOptions);
    };
    if (!target_.empty()) {
        Principal server(context.handle);
        // A target without a realm gets the library's default realm when it is parsed.
        if (const krb5_error_code code =
                krb5_parse_name(context.handle, target_.c_str(), &server.handle);
            code != 0) {
            return fail(code);
        }
        if (const krb5_error_code code = verify(server.handle); code != 0) {
            return fail(code);
        }
        return true;
    }
    // No target: any service key of the keytab will do.
    krb5_error_code result = KRB5_KT_NOTFOUND;
    // The first principal that verifies the ticket decides. Names that do not parse are skipped,
    // and a refusal reports the last verification's code, or "not found" if none was tried.
    for (const std::string& name : KeytabPrincipals(context.handle, keytab.handle)) {
        Principal server(context.handle);
        if (krb5_parse_name(context.handle, name.c_str(), &server.handle) != 0) {
            continue;
        }
        result = verify(server.handle);
        if (result == 0) {
            return true;
        }
    }
    return fail(result);
    return true;
}

}  // namespace cv
