#pragma once
// What one request changed in the settings storage, as one record of the
// settings file's journal: the accounts and groups it added, changed or
// removed, each in the form the settings file stores it (the object stream of
// its properties) or, when it is gone, by its identifier alone.
//
// A record holds the objects' forms at the moment it is made, under the
// storage lock, not the request's own edits: records of two requests that
// changed one object may reach the journal in either order and a start still
// ends with the later form, since the record made last holds it.
//
// A request names each object before it changes it (Changing, under the
// storage lock): its form before the change is kept, so that a change the
// journal refuses can be taken back and nothing of it stays in memory.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/secure.h"

namespace cv {

class TCRVServerSettingsStorage;

class SettingsChanges {
  public:
    enum class Kind : std::uint8_t { Account = 1, Group = 2 };

    // Under the storage lock, before the object changes; a new object is
    // named by the identifier it gets. Naming one twice keeps the first form.
    void Changing(const TCRVServerSettingsStorage& storage, Kind kind, std::string_view id);
    // Names an object whose change stays in memory when the disk refuses
    // it, with no form kept: a failed sign-in's count, which taken back would
    // give tries back, or a directory round's, which its directory tells
    // again and whose taking back could undo what administrators changed
    // between the round's steps. The full save that ends the refusal writes
    // it. No lock is needed.
    void Keeping(Kind kind, std::string_view id);
    bool Empty() const noexcept { return touched_.empty(); }

    // Under the storage lock: the record of the named objects as they are.
    SecureBytes Record(const TCRVServerSettingsStorage& storage) const;
    // Under the exclusive storage lock: the named objects as they were before
    // the change, for a change that was refused.
    void RollBack(TCRVServerSettingsStorage& storage) const;

    // Applies a record to the storage read from the settings file. Raises
    // for a record that is not one.
    static void Apply(TCRVServerSettingsStorage& storage, std::span<const std::uint8_t> record);

  private:
    struct Touched {
        Kind kind;
        std::string id;
        std::optional<SecureBytes> before;  // none: it did not exist
        bool kept = false;
    };
    // Names it unless it is named already: true when it was not.
    bool Name(Kind kind, std::string_view id);
    std::vector<Touched> touched_;
    // The kind's byte and the identifier of each: a round over many objects
    // names each once without a search of the list.
    std::unordered_set<std::string> names_;
};

}  // namespace cv
