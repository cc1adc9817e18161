#pragma once
// The Active Directory wizard's two ways of picking objects: the explorer,
// a tree below the connected root with tri-state checks, a name filter and
// the attributes of the selected object; and the search by name and
// description. Objects already on the server (same directory GUID key) start
// checked; disabled accounts are marked. Reads go through the connection's
// Directory; long reads run under the wait dialog and stop at Cancel,
// keeping what they found.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/models/imports/ad_connection.h"

namespace cv {

struct ConsoleSession;
class WaitDialog;

// The class the wizard shows an object as: "user", "group",
// "organizationalUnit" or "container"; empty for every other class
// (computers among them, which are users to the directory only).
std::string AdClassOf(const DirectoryEntry& entry);
// "CN=Jane Doe" of "cn=Jane Doe,CN=Users,DC=corp,DC=test" (the name of the
// attribute in upper case).
std::string RelativeNameOf(std::string_view dn);

enum class AdCheck { Unchecked, Checked, Mixed };

struct AdNode {
    std::string name;
    std::string objClass;
    std::string dn;
    std::string guid;
    std::string description;
    bool disabled = false;
    AdCheck check = AdCheck::Unchecked;
    bool expandable = false;
    bool loaded = false;
    bool visible = true;
    int parent = -1;
    int level = 0;
    std::vector<int> children;
};

class AdExplorer {
  public:
    AdExplorer(const AdConnection& connection, const ConsoleSession& session, WaitDialog& wait);

    // Empties the tree, adds the root and loads its children (all levels
    // when recursive). Returns the error that stopped it, empty when none
    // (Cancel stops silently).
    std::string Build(bool recursive);
    // Loads a node's children once: a group's members, else a container's
    // objects. Returns the error, as Build.
    std::string Expand(int node, bool recursive);

    // A click on a node's box: its subtree follows, its ancestors become
    // mixed or follow when all their children agree.
    void SetChecked(int node, bool checked);
    // The popup menu; mixed nodes stay as they are on Invert.
    void CheckAll();
    void UncheckAll();
    void Invert();
    // Nodes whose name holds the text (any case) are shown with their
    // ancestors; the root always is.
    void ApplyFilter(std::string_view text);

    // The selected object's attributes as the view lists them, sorted by
    // name; a failed read gives one row with the error.
    std::vector<std::pair<std::string, std::string>> Attributes(int node) const;

    const std::vector<AdNode>& Nodes() const noexcept { return nodes_; }
    // Fully checked nodes in tree order (the order an import visits them).
    std::vector<int> CheckedInOrder() const;
    bool AnyChecked() const;

  private:
    void Load(int node, bool recursive);
    int AddChild(int parent, const DirectoryEntry& entry);
    bool IsAncestorObject(int parent, std::string_view guid) const;
    bool OnServer(const AdNode& node) const;
    void MarkAncestorsMixed(int node);
    void Propagate(int node, AdCheck check);
    void Recompute(int node);
    void Walk(int node, std::vector<int>& order) const;

    const AdConnection& connection_;
    const ConsoleSession& session_;
    WaitDialog& wait_;
    std::vector<AdNode> nodes_;
};

// The search filter of one class: the name as typed (blanks kept) and the
// trimmed description inside the wizard's own "*...*", both escaped;
// users are people (computer accounts are users to the directory too).
std::string AdSearchFilter(std::string_view objClass, std::string_view name,
                           std::string_view description);

struct AdSearchRow {
    std::string name;
    std::string objClass;
    std::string description;
    std::string dn;
    std::string guid;
    bool disabled = false;
    bool checked = false;
};

// Groups first, then users, as asked; throws what the directory raised
// (Cancel ends it with the rows found so far).
std::vector<AdSearchRow> SearchAd(const AdConnection& connection, const ConsoleSession& session,
                                  WaitDialog& wait, std::string_view name,
                                  std::string_view description, bool users, bool groups);

// One attribute's text in the attribute view: values joined by ", ",
// booleans as True/False, binary values as lower-case hex.
std::string AdAttributeText(const DirectoryAttribute& attribute);

// An object class as the lists name it: users and groups in the console's
// language, other classes by their directory name.
std::string AdClassText(std::string_view objClass);

}  // namespace cv
