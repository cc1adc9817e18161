#pragma once
// The directory as the server and the console read it: objects addressed by
// ADSI-style paths (see ads_path.h), their attributes by Active Directory's
// names, and paged searches. LdapDirectory reads a real directory over LDAP;
// FakeDirectory keeps objects in memory for tests.
//
// One Directory object is one connection and is used by one thread at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"

namespace cv {

// The directory cannot be reached, refused the bind, or failed a request.
// Never means "no such object": Open answers that with an empty result.
class EDirectory : public Exception {
  public:
    using Exception::Exception;
    // A failure a person reads: what() is its English text, for logs; the
    // key names the same text among the texts both programs show, with the
    // values of its "%1", "%2", ..., so that a program words it in its own
    // language.
    EDirectory(std::string_view key, std::vector<std::string> values);

    const std::string& Key() const noexcept { return key_; }
    const std::vector<std::string>& Values() const noexcept { return values_; }

  private:
    std::string key_;
    std::vector<std::string> values_;
};

// The text of the key with "%1", "%2", ... replaced by the values in order.
std::string FillPlaceholders(std::string text, std::span<const std::string> values);

// One attribute with its values; binary values (objectGUID) are kept as
// their bytes.
struct DirectoryAttribute {
    std::string name;
    std::vector<std::string> values;
};

struct DirectoryEntry {
    std::string dn;
    // In the order the directory gave them.
    std::vector<DirectoryAttribute> attributes;

    // Attribute names compare without regard to ASCII case.
    const DirectoryAttribute* Find(std::string_view name) const noexcept;
    bool Has(std::string_view name) const noexcept { return Find(name) != nullptr; }
    // The first value, or empty.
    std::string First(std::string_view name) const;
    // True when one of the values equals value without regard to ASCII case
    // (objectClass tests).
    bool HasValue(std::string_view name, std::string_view value) const noexcept;
    void Add(std::string_view name, std::string value);
};

enum class SearchScope { Base, OneLevel, Subtree };

struct DirectorySearch {
    // An ADSI path (ads_path.h) naming the base object.
    std::string base;
    SearchScope scope = SearchScope::Subtree;
    // An RFC 4515 filter; build values with EscapeFilterValue.
    std::string filter = "(objectClass=*)";
    // Empty: all user attributes.
    std::vector<std::string> attributes;
    // Entries per page (0: one unpaged request).
    int pageSize = 0;
    // Deleted objects (tombstones) are returned too.
    bool tombstones = false;
};

class Directory {
  public:
    virtual ~Directory() = default;
    Directory() = default;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // The object at the ADSI path with the attributes asked for (all when
    // none are named); empty when there is no such live object. Raises
    // EDirectory when the path is malformed or the directory fails.
    virtual std::optional<DirectoryEntry> Open(std::string_view path,
                                               std::span<const std::string> attributes = {}) = 0;
    // Every matching entry, all pages read. Raises EDirectory.
    virtual std::vector<DirectoryEntry> Search(const DirectorySearch& search) = 0;
    // Requests sent so far (each page counts); for measuring.
    virtual std::uint64_t RoundTrips() const noexcept = 0;
};

}  // namespace cv
