#pragma once
// A stand-in for the wizard's directory connections: every connect gets a
// fresh in-memory directory loaded with the world, and the options asked
// for are kept. Header-only: the console's libraries stay out of the shared
// support library.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/directory/fake_directory.h"
#include "console/models/imports/ad_connection.h"
#include "console/models/imports/ad_explorer.h"
#include "support/ad_world.h"

namespace cv::test {

class FakeAdDirectories final : public AdDirectoryFactory {
  public:
    explicit FakeAdDirectories(const AdWorld& world) : world_(world) {}
    std::unique_ptr<Directory> Open(const LdapBindOptions& options) override {
        asked = options;
        auto directory = std::make_unique<FakeDirectory>();
        world_.LoadInto(*directory);
        last = directory.get();
        return directory;
    }
    LdapBindOptions asked;
    // The directory of the last connect (owned by the wizard's connection).
    FakeDirectory* last = nullptr;

  private:
    const AdWorld& world_;
};

// The user whose name breaks a filter that is not escaped.
inline constexpr std::string_view kHostileName = "x*)(|(cn*";

// alice, bob (disabled), the hostile name and a computer; the groups Sales
// (alice, Ops) and Ops (Sales, the hostile name) hold each other.
inline AdWorld CycleDomain() {
    AdWorld world;
    world.AddUser("alice", 1);
    world.AddUser("bob", 2, 514);
    world.AddUser(kHostileName, 3);
    world.AddComputer("ws01", 4);
    world.AddGroup("Sales", 10);
    world.AddGroup("Ops", 11);
    world.AddMember("Sales", "alice");
    world.AddMember("Sales", "Ops");
    world.AddMember("Ops", "Sales");
    world.AddMember("Ops", kHostileName);
    return world;
}

// The names of a node and everything below it, in tree order.
inline std::vector<std::string> ExplorerSubtree(const AdExplorer& explorer, int node) {
    std::vector<std::string> names = {explorer.Nodes()[static_cast<std::size_t>(node)].name};
    for (const int child : explorer.Nodes()[static_cast<std::size_t>(node)].children) {
        const auto below = ExplorerSubtree(explorer, child);
        names.insert(names.end(), below.begin(), below.end());
    }
    return names;
}

// The first node of that name, or -1.
inline int ExplorerNode(const AdExplorer& explorer, std::string_view name) {
    for (std::size_t i = 0; i < explorer.Nodes().size(); ++i) {
        if (explorer.Nodes()[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace cv::test
