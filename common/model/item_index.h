#pragma once
// Where the objects of one collection are by identifier, by name and by
// directory id. The collection tells it of every object that comes and
// goes, and each object tells it when one of these keys changes, so a
// look-up reads only the objects it finds and a miss reads none. Keys are
// made when first looked for: a list loaded whole is keyed once, by the
// first look-up, and the names of accounts are not keyed by a look-up of
// identifiers. Safe for many threads at once.

#include <array>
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
        AsRead,  // one name as people read it (SameObjectName)
    };
    // Which of an object's keys changed. The directory key is the pair of
    // its tenant (or provider) and its directory id.
    enum Keys : std::uint8_t { kId = 1, kName = 2, kDirectory = 4 };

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
    // The objects, in no order, whose names the name passes for in another
    // script (NameRelation::LookAlike); none under the Text rule.
    std::vector<TCRVItem*> LookAlikes(std::string_view name);
    // The objects, in no order, whose directory id and tenant equal these
    // but for ASCII case; an object without a directory id has none.
    std::vector<TCRVItem*> WithDirectoryId(std::string_view tenantId, std::string_view directoryId);

  private:
    // The kinds of key, by the place of their bit in Keys.
    enum Kind : std::size_t { kIdKind, kNameKind, kDirectoryKind, kKinds };

    // One key of an object: the text it is listed under.
    struct Key {
        std::string text;
        bool listed = false;
        bool stale = false;
    };
    struct Filed {
        TCRVItem* item = nullptr;
        std::size_t places = 0;
        std::array<Key, kKinds> keys;
    };
    using Files = std::unordered_map<const TCRVItem*, Filed>;
    using Listed = std::unordered_multimap<std::string, TCRVItem*>;
    // The objects whose keys are to be made anew, with a flag for when one
    // could not be noted for want of memory: then every object's flag is read.
    struct Stale {
        std::vector<const TCRVItem*> items;
        bool unlisted = false;
    };
    // The objects under one kind of key (names read as one are listed in
    // readNames_ instead), and those whose key of the kind is stale.
    struct Table {
        Listed listed;
        Stale stale;
    };

    void MarkStale(const TCRVItem* item, Filed& filed, std::uint8_t keys) noexcept;
    static void Note(Stale& stale, const TCRVItem* item, const Files& files, Kind kind) noexcept;
    // Makes the stale keys of the kind anew.
    void List(Kind kind);
    void ListKey(Kind kind, const TCRVItem& item, Filed& filed);
    std::vector<TCRVItem*> Found(Kind kind, const std::string& key) const;
    void Unlist(const TCRVItem& item, Filed& filed) noexcept;

    const Names names_;
    std::mutex lock_;
    Files files_;
    std::array<Table, kKinds> tables_;
    ObjectNameIndex readNames_;
};

}  // namespace cv
