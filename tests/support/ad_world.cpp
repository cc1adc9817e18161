/*
 * Builds a list of directory entries for a test domain and gives it out in two forms: put into a
 * fake directory, or as LDIF text. The constructor lays down the domain, its containers and the
 * crossRef, with each parent ahead of its children, and both outputs keep that order. The Add
 * methods append to the list. AddMember and Set then look objects up by the DN that UserDn builds,
 * so an object has to be added before it is linked or changed.
 */
#include "support/ad_world.h"

#include <openssl/evp.h>

namespace cv::test {

namespace {

// Serves as the container's own DN, as the target in wellKnownObjects and as the parent of the
// tombstones; the three have to agree.
const std::string kDeletedDn = "CN=Deleted Objects," + std::string(kAdDomainDn);

std::string Base64(std::string_view bytes) {
    // EVP_EncodeBlock writes four characters for every three bytes begun, then a NUL, hence the
    // extra byte that the resize below cuts off. A 16-byte GUID needs 4 * 6 + 1 = 25 bytes, and n
    // is 24.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Tells whether LDIF can carry the value as plain text. The empty check has to come first, as
// front() and back() need at least one character.
bool NeedsBase64(std::string_view value) {
    if (value.empty()) {
        return false;
    }
    // After "name:" a second colon announces Base64 and '<' a URL, while a leading space is
    // skipped as padding, so a value starting with one of them would be misread.
    if (value.front() == ' ' || value.front() == ':' || value.front() == '<' ||
        value.back() == ' ') {
        return true;
    }
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // A line feed would end the LDIF line, and bytes above 0x7E are not ASCII. Values from
        // AdTestGuid start with 0x01, so they end up as Base64.
        if (byte < 0x20 || byte > 0x7E) {
            return true;
        }
    }
    return false;
}

DirectoryEntry Make(std::string dn,
                    std::initializer_list<std::pair<const char*, std::string>> values) {
    DirectoryEntry entry{std::move(dn), {}};
    // A name may come twice, as objectClass does in AddComputer; each pair is passed to Add in the
    // order given.
    for (const auto& [name, value] : values) {
        entry.Add(name, value);
    }
    return entry;
}

}  // namespace

std::string AdTestGuid(unsigned n) {
    // The list of characters keeps the 0x00, where a plain string literal would end at it.
    std::string bytes{'\x01', '\xab', '\xff', '\x00'};
    // Takes the bytes from the highest down: 100000 is 0x000186A0 and gives 00 01 86 a0. Different
    // n give different GUIDs.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes += static_cast<char>((n >> shift) & 0xFF);
    }
    for (char c = 0x10; c < 0x18; ++c) {
        bytes += c;
    }
    return bytes;
}

AdWorld::AdWorld() {
    const std::string domain(kAdDomainDn);
    // wellKnownObjects has the form B:count:hex:DN, where 32 is the number of hex digits. A client
    // can find the deleted-objects container through it without knowing its name.
    entries_.push_back(Make(
        domain, {{"objectClass", "domainDNS"},
                 {"dc", "corp"},
                 {"wellKnownObjects", "B:32:18E2EA80684F11D2B9AA00C04F79F805:" + kDeletedDn}}));
    entries_.push_back(Make("CN=Users," + domain, {{"objectClass", "container"}, {"cn", "Users"}}));
    entries_.push_back(
        Make(kDeletedDn,
             {{"objectClass", "container"}, {"cn", "Deleted Objects"}, {"isDeleted", "TRUE"}}));
    entries_.push_back(Make("CN=Configuration," + domain,
                            {{"objectClass", "container"}, {"cn", "Configuration"}}));
    entries_.push_back(Make("CN=Partitions,CN=Configuration," + domain,
                            {{"objectClass", "container"}, {"cn", "Partitions"}}));
    // Links the domain's DN (nCName) to its short name (nETBIOSName).
    entries_.push_back(
        Make("CN=CORP,CN=Partitions,CN=Configuration," + domain, {{"objectClass", "crossRef"},
                                                                  {"cn", "CORP"},
                                                                  {"nCName", domain},
                                                                  {"nETBIOSName", "CORP"},
                                                                  {"dnsRoot", "corp.test"}}));
    // The account the LDAPS tests bind as; it has no objectGUID, so the
    // server never takes it for one of its users.
    entries_.push_back(
        Make("CN=reader,CN=Users," + domain,
             {{"objectClass", "user"}, {"cn", "reader"}, {"userPassword", "reader-secret"}}));
}

// With 5 users and 2 groups, group0 gets user0, user2 and user4, and group1 the other two. Groups
// must not be 0 when there are users, because of the modulo. Group GUIDs start at 100000, so they
// stay apart from those of up to 100000 users.
AdWorld AdWorld::UsersInGroups(unsigned users, unsigned groups) {
    AdWorld world;
    for (unsigned g = 0; g < groups; ++g) {
        world.AddGroup("group" + std::to_string(g), 100000 + g);
    }
    for (unsigned u = 0; u < users; ++u) {
        const std::string name = "user" + std::to_string(u);
        world.AddUser(name, u);
        world.AddMember("group" + std::to_string(u % groups), name);
    }
    return world;
}

// Groups and computers get their DN here too, so all three share one set of names: of two objects
// with the same name, Find returns the one added first.
std::string AdWorld::UserDn(std::string_view name) {
    return "CN=" + std::string(name) + ",CN=Users," + std::string(kAdDomainDn);
}

// The reference points into the vector, so it holds only until the next object is added; the same
// goes for the other Add methods and for Find. In userAccountControl 512 is a normal account, and
// 514 adds the bit 2 for a disabled one.
DirectoryEntry& AdWorld::AddUser(std::string_view name, unsigned guid, int userAccountControl) {
    entries_.push_back(
        Make(UserDn(name), {{"objectClass", "user"},
                            {"objectCategory", "person"},
                            {"cn", std::string(name)},
                            {"objectGUID", AdTestGuid(guid)},
                            {"sAMAccountName", std::string(name)},
                            {"userPrincipalName", std::string(name) + "@corp.test"},
                            {"userAccountControl", std::to_string(userAccountControl)},
                            {"department", "Sales"},
                            {"mail", std::string(name) + "@corp.test"}}));
    return entries_.back();
}

// As in Active Directory, a computer is also of class user, so a search by objectClass=user alone
// returns it; objectCategory tells the two apart.
DirectoryEntry& AdWorld::AddComputer(std::string_view name, unsigned guid) {
    entries_.push_back(Make(UserDn(name), {{"objectClass", "user"},
                                           {"objectClass", "computer"},
                                           {"objectCategory", "computer"},
                                           {"cn", std::string(name)},
                                           {"objectGUID", AdTestGuid(guid)},
                                           {"sAMAccountName", std::string(name) + "$"},
                                           {"userAccountControl", "4096"}}));
    return entries_.back();
}

DirectoryEntry& AdWorld::AddGroup(std::string_view name, unsigned guid) {
    entries_.push_back(Make(UserDn(name), {{"objectClass", "group"},
                                           {"cn", std::string(name)},
                                           {"objectGUID", AdTestGuid(guid)},
                                           {"sAMAccountName", std::string(name)},
                                           {"description", "Group " + std::string(name)}}));
    return entries_.back();
}

DirectoryEntry& AdWorld::AddDeleted(std::string_view name, unsigned guid, bool isGroup) {
    entries_.push_back(
        Make("CN=" + std::string(name) + "\\0ADEL:" + std::to_string(guid) + "," + kDeletedDn,
             {{"objectClass", isGroup ? "group" : "user"},
              {"cn", std::string(name)},
              {"objectGUID", AdTestGuid(guid)},
              {"isDeleted", "TRUE"}}));
    return entries_.back();
}

// Compares the whole DN, case included, and sees only objects directly under CN=Users; nullptr
// when there is none.
DirectoryEntry* AdWorld::Find(std::string_view name) {
    for (auto& entry : entries_) {
        if (entry.dn == UserDn(name)) {
            return &entry;
        }
    }
    return nullptr;
}

// The object has to exist, as the result of Find is used at once. Attribute names are compared
// with case, and a replaced attribute moves to the end of the list.
void AdWorld::Set(std::string_view name, std::string_view attribute,
                  std::vector<std::string> values) {
    auto& attributes = Find(name)->attributes;
    std::erase_if(attributes, [&](const DirectoryAttribute& a) { return a.name == attribute; });
    if (!values.empty()) {
        attributes.push_back({std::string(attribute), std::move(values)});
    }
}

// Active Directory works memberOf out from member, but here both are plain data, so each side is
// written. Both objects have to exist already.
void AdWorld::AddMember(std::string_view group, std::string_view member) {
    Find(group)->Add("member", UserDn(member));
    Find(member)->Add("memberOf", UserDn(group));
}

// The root DSE names the two contexts from which a client learns where to search. It is not one of
// the entries, so Ldif() does not write it.
void AdWorld::LoadInto(FakeDirectory& directory) const {
    DirectoryEntry root;
    root.Add("defaultNamingContext", std::string(kAdDomainDn));
    root.Add("configurationNamingContext", "CN=Configuration," + std::string(kAdDomainDn));
    directory.SetRootDse(std::move(root));
    for (const auto& entry : entries_) {
        directory.Put(entry);
    }
}

// Writes one line for each value and an empty line after each entry, which ends the LDIF record.
// DNs go out as plain text, so names have to be printable ASCII.
std::string AdWorld::Ldif() const {
    std::string out;
    for (const auto& entry : entries_) {
        out += "dn: " + entry.dn + "\n";
        for (const auto& attribute : entry.attributes) {
            for (const auto& value : attribute.values) {
                out += attribute.name;
                // "cn: alice" stays readable, while the objectGUID for n = 1 becomes "objectGUID::
                // Aav/AAAAAAEQERITFBUWFw==".
                out += NeedsBase64(value) ? ":: " + Base64(value) : ": " + value;
                out += "\n";
            }
        }
        out += "\n";
    }
    return out;
}

}  // namespace cv::test
