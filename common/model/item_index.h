#pragma once
// Where the objects of one collection are by identifier and by name. The
// collection tells it of every object that comes and goes, and each object
// tells it when its name or identifier changes, so a look-up reads only the
// objects it finds and a miss reads none. Keys are made when first looked
// for: a list loaded whole is keyed once, by the first look-up, and the
// names of accounts are not keyed by a look-up of identifiers. Safe for many
// threads at once.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/model/object_names.h"

namespace cv {

class TCRVItem;

class ItemIndex {
  public:
    // How two names are one name.
    enum class Names : std::uint8_t {
        Text,    // equal but for ASCII case (SameText)
        AsRead,  // reading as one (SameObjectName)
    };
    // Which of an object's keys changed.
    enum Keys : std::uint8_t { kId = 1, kName = 2 };

    explicit ItemIndex(Names names);
    ~ItemIndex();
    ItemIndex(const ItemIndex&) = delete;
    ItemIndex& operator=(const ItemIndex&) = delete;

    // One more place of the collection holds the object (an object may be
    // in it more than once); Left is told once for each place it leaves.
    void Entered(TCRVItem& item);
    void Left(const TCRVItem& item) noexcept;
    void Changed(const TCRVItem& item, std::uint8_t keys) noexcept;
    void Clear() noexcept;

    // The objects, in no order, whose identifiers equal id but for ASCII case.
    std::vector<TCRVItem*> WithId(std::string_view id);
    // The objects, in no order, whose names are name by the index's rule.
    std::vector<TCRVItem*> Named(std::string_view name);

  private:
    struct Filed {
        TCRVItem* item = nullptr;
        std::size_t places = 0;
        std::string idKey;
        std::string nameKey;  // for Names::Text
        bool idListed = false;
        bool nameListed = false;
        bool idStale = false;
        bool nameStale = false;
    };
    using Files = std::unordered_map<const TCRVItem*, Filed>;
    using Listed = std::unordered_multimap<std::string, TCRVItem*>;
    // The objects whose keys are to be made anew, with a flag for when one
    // could not be noted for want of memory: then every object's flag is read.
    struct Stale {
        std::vector<const TCRVItem*> items;
        bool unlisted = false;
    };

    void MarkStale(const TCRVItem* item, Filed& filed, std::uint8_t keys) noexcept;
    static void Note(Stale& stale, const TCRVItem* item, const Files& files,
                     bool Filed::*flag) noexcept;
    void ListIds();
    void ListNames();
    void ListId(const TCRVItem& item, Filed& filed);
    void ListName(const TCRVItem& item, Filed& filed);
    void Unlist(const TCRVItem& item, Filed& filed) noexcept;

    const Names names_;
    std::mutex lock_;
    Files files_;
    Listed ids_;
    Listed textNames_;
    ObjectNameIndex readNames_;
    Stale staleIds_;
    Stale staleNames_;
};

}  // namespace cv
