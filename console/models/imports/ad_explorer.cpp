/*
 * Reads directory objects from an open connection into a tree with check marks, and finds users
 * and groups by name as a flat list. Build makes the root and Expand fills a node on demand; both
 * go through Load, which reads the entries, and AddChild, which makes a node of an entry or
 * refuses it. The nodes sit in nodes_ and refer to each other by index, with the root at 0, so
 * they may be appended but not removed or reordered. Users and groups the server already has,
 * matched by GUID, start checked.
 */
#include "console/models/imports/ad_explorer.h"

#include <algorithm>

#include "common/directory/ads_utils.h"
#include "common/passfile/utils.h"
#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/wait_dialog.h"
#include "platform/text.h"

namespace cv {
namespace {

// Ends a read at Cancel; the tree keeps what was added.
class ExplorerCancelled : public EAbort {};

// The exception unwinds all levels of a recursive Load at once, up to Expand, which takes it as a
// normal end.
void CheckCancelled(const WaitDialog& wait) {
    if (wait.Cancelled()) {
        throw ExplorerCancelled();
    }
}

bool Expandable(std::string_view objClass) {
    return objClass == "container" || objClass == "organizationalUnit" || objClass == "group";
}

bool IsBinaryValue(std::string_view name, std::string_view value) {
    if (SameText(name, "objectGUID") || SameText(name, "objectSid")) {
        return true;
    }
    return std::any_of(value.begin(), value.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and
        // accented text would count as binary.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 && b != '\t' && b != '\r' && b != '\n';
    });
}

}  // namespace

// An empty result keeps an entry out of the tree, since AddChild refuses it. In Active Directory a
// computer also carries the class "user", so accounts that IsUserObject turned down are dropped
// here before the container tests.
std::string AdClassOf(const DirectoryEntry& entry) {
    if (IsGroupObject(entry)) {
        return "group";
    }
    if (IsUserObject(entry)) {
        return "user";
    }
    if (entry.HasValue("objectClass", "computer") || entry.HasValue("objectClass", "user")) {
        return {};
    }
    if (entry.HasValue("objectClass", "organizationalUnit")) {
        return "organizationalUnit";
    }
    if (entry.HasValue("objectClass", "container")) {
        return "container";
    }
    return {};
}

// Escapes stay in the result: "ou=a\,b,DC=corp" has its first free comma after "b" and gives
// "OU=a\,b".
std::string RelativeNameOf(std::string_view dn) {
    // A comma escaped with a backslash belongs to the value.
    std::string_view rdn = dn;
    for (std::size_t i = 0; i < dn.size(); ++i) {
        if (dn[i] == '\\') {
            ++i;
        } else if (dn[i] == ',') {
            rdn = dn.substr(0, i);
            break;
        }
    }
    // Directories differ in the case of the attribute's name ("cn=" or
    // "CN="); it is shown one way.
    const auto equals = rdn.find('=');
    if (equals == std::string_view::npos) {
        return std::string(rdn);
    }
    return UpperCaseAscii(rdn.substr(0, equals)) + std::string(rdn.substr(equals));
}

AdExplorer::AdExplorer(const AdConnection& connection, const ConsoleSession& session,
                       WaitDialog& wait)
    : connection_(connection), session_(session), wait_(wait) {}

// Matching by GUID still recognises an object that was renamed or moved in the directory. Classes
// other than group and user give false, whatever their GUID.
bool AdExplorer::OnServer(const AdNode& node) const {
    if (node.guid.empty()) {
        return false;
    }
    if (node.objClass == "group") {
        return session_.groups.FindByGUID(node.guid) != nullptr;
    }
    return node.objClass == "user" && session_.users.FindByGUID(node.guid) != nullptr;
}

bool AdExplorer::IsAncestorObject(int parent, std::string_view guid) const {
    for (int n = parent; n >= 0; n = nodes_[n].parent) {
        if (nodes_[n].guid.empty()) {
            return false;
        }
        if (SameText(nodes_[n].guid, guid)) {
            return true;
        }
    }
    return false;
}

// Only an Unchecked ancestor turns Mixed; a Checked one stays Checked. The walk stops before the
// root and leaves its state alone.
void AdExplorer::MarkAncestorsMixed(int node) {
    for (int n = nodes_[node].parent; n > 0; n = nodes_[n].parent) {
        if (nodes_[n].check == AdCheck::Unchecked) {
            nodes_[n].check = AdCheck::Mixed;
        }
    }
}

// Returns the new node's index, or -1 for an entry that gets no node. A child takes over only a
// Checked parent's state; under a Mixed or Unchecked parent it starts Unchecked unless the server
// has it.
int AdExplorer::AddChild(int parent, const DirectoryEntry& entry) {
    AdNode node;
    node.objClass = AdClassOf(entry);
    node.guid = EntryGuidHex(entry);
    // Group memberships may lead back to a group on this branch.
    if (node.objClass.empty() || (!node.guid.empty() && IsAncestorObject(parent, node.guid))) {
        return -1;
    }
    node.dn = entry.dn;
    node.name = RelativeNameOf(entry.dn);
    node.description = entry.First("description");
    node.disabled = node.objClass == "user" && IsAccountDisabled(entry);
    node.expandable = Expandable(node.objClass);
    node.parent = parent;
    node.level = nodes_[parent].level + 1;
    node.check = nodes_[parent].check == AdCheck::Checked ? AdCheck::Checked : AdCheck::Unchecked;
    const bool onServer = OnServer(node);
    if (onServer) {
        node.check = AdCheck::Checked;
    }
    nodes_.push_back(std::move(node));
    const int index = static_cast<int>(nodes_.size()) - 1;
    nodes_[parent].children.push_back(index);
    if (onServer) {
        MarkAncestorsMixed(index);
    }
    // Cancel is tested last, when the node is complete and linked to its parent, so a cancelled
    // read leaves no half-built node.
    wait_.Update(ConsoleText("adEnumerating") + "\n" + nodes_[index].name, 0, 0);
    CheckCancelled(wait_);
    return index;
}

// loaded is set before the read, so a later Expand cannot add the same children a second time. The
// entries are collected first and become nodes afterwards; a Cancel while a group's members are
// being read therefore adds none of them.
void AdExplorer::Load(int node, bool recursive) {
    if (nodes_[node].loaded) {
        return;
    }
    nodes_[node].loaded = true;
    std::vector<DirectoryEntry> children;
    // A group's members need not lie beneath it in the directory, so they are taken from its
    // member attribute and opened one by one; those that cannot be found are skipped. Other
    // classes are searched one level down.
    if (nodes_[node].objClass == "group") {
        static const std::vector<std::string> kMember = {"member"};
        const auto group =
            connection_.directory->Open(connection_.PathOf(nodes_[node].dn), kMember);
        if (group) {
            if (const DirectoryAttribute* members = group->Find("member")) {
                for (const std::string& dn : members->values) {
                    CheckCancelled(wait_);
                    if (auto member = connection_.directory->Open(connection_.PathOf(dn),
                                                                  AdObjectAttributes())) {
                        children.push_back(std::move(*member));
                    }
                }
            }
        }
    } else {
        DirectorySearch search;
        search.base = connection_.PathOf(nodes_[node].dn);
        search.scope = SearchScope::OneLevel;
        search.attributes = AdObjectAttributes();
        search.pageSize = 1000;
        children = connection_.directory->Search(search);
    }
    for (const DirectoryEntry& entry : children) {
        const int child = AddChild(node, entry);
        // Groups that contain each other do not recurse forever, because AddChild refuses an
        // object whose GUID it finds further up the branch.
        if (child >= 0 && recursive && nodes_[child].expandable) {
            Load(child, true);
        }
    }
    if (nodes_[node].children.empty()) {
        nodes_[node].expandable = false;
    }
}

std::string AdExplorer::Build(bool recursive) {
    nodes_.clear();
    const DirectoryEntry& root = connection_.root;
    AdNode node;
    node.dn = root.dn;
    node.name = RelativeNameOf(root.dn);
    node.objClass = AdClassOf(root);
    // The root gets a class even where AdClassOf finds none, as for a domain, because the tree
    // cannot do without it.
    if (node.objClass.empty()) {
        node.objClass = root.HasValue("objectClass", "domainDNS") ? "domainDNS" : "container";
    }
    node.guid = EntryGuidHex(root);
    node.description = root.First("description");
    node.expandable = true;
    if (OnServer(node)) {
        node.check = AdCheck::Checked;
    }
    nodes_.push_back(std::move(node));
    return Expand(0, recursive);
}

// Returns the text of a failure; success, a Cancel and an index outside the tree give an empty
// text. The handler for ExplorerCancelled has to come first: it is itself an EAbort and would
// otherwise be rethrown to the caller.
std::string AdExplorer::Expand(int node, bool recursive) {
    if (node < 0 || static_cast<std::size_t>(node) >= nodes_.size()) {
        return {};
    }
    const WaitScope waiting(wait_);
    try {
        Load(node, recursive);
    } catch (const ExplorerCancelled&) {
        // What was read so far stays in the tree.
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& error) {
        return DirectoryErrorText(error);
    }
    return {};
}

void AdExplorer::Propagate(int node, AdCheck check) {
    nodes_[node].check = check;
    for (const int child : nodes_[node].children) {
        Propagate(child, check);
    }
}

// Works upward from the parent, so each level judges children that are already settled. One
// Checked and one Unchecked child make the parent Mixed, and a Mixed child fails both tests, so
// the next level turns Mixed too. A visited node has at least the child it was reached from, so
// all and none cannot both stay true.
void AdExplorer::Recompute(int node) {
    for (int n = nodes_[node].parent; n >= 0; n = nodes_[n].parent) {
        bool all = true;
        bool none = true;
        for (const int child : nodes_[n].children) {
            all = all && nodes_[child].check == AdCheck::Checked;
            none = none && nodes_[child].check == AdCheck::Unchecked;
        }
        nodes_[n].check = all ? AdCheck::Checked : none ? AdCheck::Unchecked : AdCheck::Mixed;
    }
}

// The subtree is set first because Recompute judges the parents by the node's new state.
void AdExplorer::SetChecked(int node, bool checked) {
    Propagate(node, checked ? AdCheck::Checked : AdCheck::Unchecked);
    Recompute(node);
}

void AdExplorer::CheckAll() {
    for (AdNode& node : nodes_) {
        node.check = AdCheck::Checked;
    }
}

void AdExplorer::UncheckAll() {
    for (AdNode& node : nodes_) {
        node.check = AdCheck::Unchecked;
    }
}

void AdExplorer::Invert() {
    for (AdNode& node : nodes_) {
        // Mixed nodes stay as they are: one checked and one unchecked child are still one of each
        // after the flip.
        if (node.check != AdCheck::Mixed) {
            node.check = node.check == AdCheck::Checked ? AdCheck::Unchecked : AdCheck::Checked;
        }
    }
}

void AdExplorer::ApplyFilter(std::string_view text) {
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        nodes_[i].visible = i == 0 || text.empty();
    }
    if (text.empty()) {
        return;
    }
    const FoldedText part(text);
    for (std::size_t i = 1; i < nodes_.size(); ++i) {
        if (part.FoundIn(nodes_[i].name)) {
            // A match reveals its whole path, since it could not be reached below a hidden parent.
            // Its children show only if they match themselves or lead to a match.
            for (int n = static_cast<int>(i); n > 0; n = nodes_[n].parent) {
                nodes_[n].visible = true;
            }
        }
    }
}

std::vector<std::pair<std::string, std::string>> AdExplorer::Attributes(int node) const {
    std::vector<std::pair<std::string, std::string>> rows;
    try {
        // An index outside the tree makes at() throw inside the try, so it ends as a row in the
        // view just like a failed read.
        const auto entry = connection_.directory->Open(connection_.PathOf(nodes_.at(node).dn));
        if (!entry) {
            return {{"", ConsoleText("adNoSuchObject")}};
        }
        for (const DirectoryAttribute& attribute : entry->attributes) {
            std::string text = AdAttributeText(attribute);
            if (!text.empty()) {
                rows.emplace_back(attribute.name, std::move(text));
            }
        }
    } catch (const std::exception& error) {
        // A failed read belongs to this view, not to the console's error box.
        return {{"", DirectoryErrorText(error)}};
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Lists a node before its children. A Mixed node is left out itself, but its children are still
// visited.
void AdExplorer::Walk(int node, std::vector<int>& order) const {
    if (nodes_[node].check == AdCheck::Checked) {
        order.push_back(node);
    }
    for (const int child : nodes_[node].children) {
        Walk(child, order);
    }
}

std::vector<int> AdExplorer::CheckedInOrder() const {
    std::vector<int> order;
    if (!nodes_.empty()) {
        Walk(0, order);
    }
    return order;
}

bool AdExplorer::AnyChecked() const {
    return std::any_of(nodes_.begin(), nodes_.end(),
                       [](const AdNode& n) { return n.check == AdCheck::Checked; });
}

// Each condition wraps the filter built so far: "group", "adm" and " it " give
// "(&(description=*it*)(&(cn=*adm*)(objectClass=group)))". The escaping keeps a typed "*" or ")"
// from acting as filter syntax. Users are also held to objectCategory=person because computers
// carry the class "user" as well.
std::string AdSearchFilter(std::string_view objClass, std::string_view name,
                           std::string_view description) {
    std::string filter = objClass == "user" ? "(&(objectCategory=person)(objectClass=user))"
                                            : "(objectClass=" + EscapeFilterValue(objClass) + ")";
    if (!TrimText(name).empty()) {
        filter = "(&(cn=*" + EscapeFilterValue(name) + "*)" + filter + ")";
    } else {
        filter = "(&(cn=*)" + filter + ")";
    }
    // Tested on the trimmed text, which is what goes in: blanks alone would
    // give "**", no filter at all.
    if (const std::string_view trimmed = TrimText(description); !trimmed.empty()) {
        filter = "(&(description=*" + EscapeFilterValue(trimmed) + "*)" + filter + ")";
    }
    return filter;
}

// Directory errors reach the caller here, unlike in Expand. Cancel is looked at between rows,
// after the search for a class has returned, and gives back the rows made so far, groups before
// users.
std::vector<AdSearchRow> SearchAd(const AdConnection& connection, const ConsoleSession& session,
                                  WaitDialog& wait, std::string_view name,
                                  std::string_view description, bool users, bool groups) {
    const WaitScope waiting(wait);
    wait.Update(ConsoleText("adQuerying"), 0, 0);
    std::vector<AdSearchRow> rows;
    std::vector<std::string> classes;
    if (groups) {
        classes.emplace_back("group");
    }
    if (users) {
        classes.emplace_back("user");
    }
    for (const std::string& objClass : classes) {
        DirectorySearch search;
        search.base = connection.PathOf(connection.root.dn);
        search.scope = SearchScope::Subtree;
        search.filter = AdSearchFilter(objClass, name, description);
        search.attributes = {"distinguishedName", "cn",          "description",
                             "objectGUID",        "objectClass", "userAccountControl"};
        search.pageSize = 4096;
        for (const DirectoryEntry& entry : connection.directory->Search(search)) {
            if (wait.Cancelled()) {
                return rows;
            }
            AdSearchRow row;
            row.objClass = objClass;
            row.dn = entry.dn;
            row.name = entry.First("cn");
            row.description = entry.First("description");
            row.guid = EntryGuidHex(entry);
            row.disabled = IsAccountDisabled(entry);
            row.checked = !row.guid.empty() &&
                          (objClass == "group" ? session.groups.FindByGUID(row.guid) != nullptr
                                               : session.users.FindByGUID(row.guid) != nullptr);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

std::string AdAttributeText(const DirectoryAttribute& attribute) {
    std::string text;
    for (const std::string& value : attribute.values) {
        if (!text.empty()) {
            text += ", ";
        }
        // The binary test comes first, so raw control bytes do not reach the text. LDAP writes
        // booleans as TRUE and FALSE; those are shown in the console's own words.
        if (IsBinaryValue(attribute.name, value)) {
            text += OctetStringToHex(value);
        } else if (value == "TRUE" || value == "FALSE") {
            text += ConsoleText(value == "TRUE" ? "adTrue" : "adFalse");
        } else {
            text += value;
        }
    }
    return text;
}

std::string AdClassText(std::string_view objClass) {
    if (objClass == "user") {
        return ConsoleText("impTypeUser");
    }
    if (objClass == "group") {
        return ConsoleText("impTypeGroup");
    }
    return std::string(objClass);
}

}  // namespace cv
