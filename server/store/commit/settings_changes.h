#pragma once
// What one request changed in the settings storage, as one record of the
// settings file's journal: the objects it added, changed or removed, each in
// the form the settings file stores it (the object stream of its properties)
// or, when it is gone, by its identifier alone. The objects are the
// accounts, groups, databases (with their permissions and seals), policies,
// alert definitions, Entra tenants and OpenID Connect providers, and the
// storage's own properties with the mail settings, which are one object
// without an identifier.
//
// A record holds the objects' forms at the moment it is made, under the
// storage lock, not the request's own edits: records of two requests that
// changed one object may reach the journal in either order and a start still
// ends with the later form, since the record made last holds it.
//
// A request names each object before it changes it (Changing, under the
// storage lock): its form before the change is kept, so that a change the
// journal refuses can be taken back and nothing of it stays in memory.
// Sessions and open databases hold the objects themselves: what is taken
// back is copied into the object they hold, and a removed object goes back
// to its place as itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/secure.h"

namespace cv {

class TCRVServerSettingsStorage;
class TPersistent;

class SettingsChanges {
  public:
    enum class Kind : std::uint8_t {
        Account = 1,
        Group = 2,
        Database = 3,
        Policy = 4,
        Alert = 5,
        // Keyed by the tenant's id, which a change may give it anew: name
        // both the old and the new one.
        Tenant = 6,
        // Keyed by the provider's id, likewise.
        Provider = 7,
        // The storage's own properties and the mail settings; its id is empty.
        StorageProperties = 8,
    };

    // Under the storage lock, before the object changes; a new object is
    // named by the identifier it gets. Naming one twice keeps the first form.
    void Changing(const TCRVServerSettingsStorage& storage, Kind kind, std::string_view id);
    // The same under the storage lock once an object changed in its place,
    // for a caller that learns of the change only then (a refresh that
    // compares forms): before is its form from before the change.
    void ChangedFrom(const TCRVServerSettingsStorage& storage, Kind kind, std::string_view id,
                     const SecureBytes& before);
    // Names an object whose change stays in memory when the disk refuses
    // it, with no form kept: a failed sign-in's count, which taken back would
    // give tries back, or a directory round's, which its directory tells
    // again and whose taking back could undo what administrators changed
    // between the round's steps. The full save that ends the refusal writes
    // it. No lock is needed.
    void Keeping(Kind kind, std::string_view id);
    bool Empty() const noexcept { return touched_.empty(); }
    // Whether any object was named, also one whose record is settled
    // already.
    bool NamedAny() const noexcept { return namedAny_; }
    // Whether it names an object Keeping named: that change stays when the
    // request fails, so it is made durable before the failure is answered.
    bool KeepsAny() const noexcept;

    // Under the storage lock: the record of the named objects as they are.
    SecureBytes Record(const TCRVServerSettingsStorage& storage) const;
    // Under the exclusive storage lock: the named objects as they were before
    // the change, for a change that was refused.
    void RollBack(TCRVServerSettingsStorage& storage) const;
    // The record is durable: nothing of it can be taken back any more, and
    // the objects named from now on make the next record.
    void Settle() noexcept {
        touched_.clear();
        names_.clear();
    }

    // Applies a record to the storage read from the settings file. Raises
    // for a record that is not one.
    static void Apply(TCRVServerSettingsStorage& storage, std::span<const std::uint8_t> record);

  private:
    struct Touched {
        Kind kind;
        std::string id;
        std::optional<SecureBytes> before;  // none: it did not exist
        // The object itself and its place, put back when it was removed.
        std::shared_ptr<TPersistent> object;
        std::ptrdiff_t place = -1;
        // Left in memory when the change is refused (Keeping).
        bool kept = false;
    };
    // Names it unless it is named already: true when it was not.
    bool Name(Kind kind, std::string_view id);
    std::vector<Touched> touched_;
    // The kind's byte and the identifier of each: a round over many objects
    // names each once without a search of the list.
    std::unordered_set<std::string> names_;
    bool namedAny_ = false;
};

}  // namespace cv
