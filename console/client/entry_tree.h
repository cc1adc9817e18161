#pragma once
// The entry skeleton of one database as the database tree reply carries it:
// the names, kinds, user names, URLs and fingerprints of its entries and
// folders, and no secret. The permission screens build their trees from it.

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
    // Reads the reply's text; EInvalidFileFormat when it is not such a tree
    // or exceeds the bounds.
    static EntryTree Read(std::string_view text);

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

// Every entry and folder below node, depth first, each before its children.
template <class Visit>
void ForEachBelow(const EntryNode& node, Visit&& visit) {
    for (const auto& child : node.children) {
        visit(*child);
        ForEachBelow(*child, visit);
    }
}

}  // namespace cv
