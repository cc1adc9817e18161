#pragma once
// The entry skeleton of one database as the database tree reply carries it:
// the names, kinds, user names, URLs and fingerprints of its entries and
// folders, and no secret. The server writes it from the database it holds;
// the console's permission screens build their trees from what they read.
//
// The text is the database format's XML form cut down to those values
// ("passwordfile", "data", "passwords", folders as "group" elements), so a
// reader of database files could read it too.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

struct EntryNode {
    std::string name;
    std::string fingerPrint;
    std::string user;
    std::string url;
    // The entry kind (TInfoClass); 0 for folders.
    int kind = 0;
    bool folder = false;
    const EntryNode* parent = nullptr;
    std::vector<std::unique_ptr<EntryNode>> children;
};

class EntryTree {
  public:
    // Deeper nesting and more rows than a database holds are refused.
    static constexpr int kMaxDepth = 64;
    static constexpr std::size_t kMaxNodes = 500000;

    EntryTree() = default;

    // A new empty node after the last child of parent (null: the top level).
    // The writer takes whatever it is given; only the reader holds to the
    // bounds above.
    EntryNode& Add(EntryNode* parent);

    const std::vector<std::unique_ptr<EntryNode>>& Top() const noexcept { return top_; }
    bool Empty() const noexcept { return top_.empty(); }
    // The entry or folder with the fingerprint (ASCII letters in any case),
    // or null.
    const EntryNode* Find(std::string_view fingerPrint) const;
    std::size_t Count() const noexcept { return count_; }

  private:
    std::vector<std::unique_ptr<EntryNode>> top_;
    std::size_t count_ = 0;
};

// Names, user names and URLs are written trimmed of leading and trailing
// blanks and control characters; an entry's kind, user name and URL only
// when set. Folders carry no kind, user name or URL.
std::string EncodeDatabaseTree(const EntryTree& tree);

// EInvalidFileFormat when the text is not such a tree or exceeds the bounds.
// Elements other than folders and entries are skipped; a kind that is no
// number from 0 to 999 reads as 0.
EntryTree DecodeDatabaseTree(std::string_view text);

// Every entry and folder below node, depth first, each before its children.
template <class Visit>
void ForEachBelow(const EntryNode& node, Visit&& visit) {
    for (const auto& child : node.children) {
        visit(*child);
        ForEachBelow(*child, visit);
    }
}

}  // namespace cv
