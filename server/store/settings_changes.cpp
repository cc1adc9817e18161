/*
 * Keeps track of the accounts and groups a request touches, and turns them into a journal record
 * or puts them back. Changing stores an object's form before the edit; after the edits, Record
 * writes the current forms, or RollBack restores the stored ones if the change is refused. Apply
 * reads such a record back into a storage. RollBack and Apply share Put, but RollBack writes into
 * the live objects while Apply replaces them. Both directions use the same object stream, so
 * whatever Record writes must stay readable by ItemOfForm.
 */
#include "server/store/settings_changes.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/model/server_settings_storage.h"
#include "common/passfile/object_stream.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace cv {

namespace {

// These values are bytes in the journal, so renumbering them would change the meaning of records
// already written. Zero is no step, and Apply refuses it.
enum class Op : std::uint8_t { Put = 1, Gone = 2 };

// The longest identifier Apply accepts; a longer length is refused before any of its bytes are
// taken.
constexpr std::size_t kMaxIdBytes = 1024;

// The object's serialized properties. Its own lock is held while it is written, so the form cannot
// mix two states, and is released before the bytes are copied out.
template <class T>
SecureBytes FormOf(T& item) {
    MemoryStream stream;
    {
        const std::lock_guard lock(item);
        WriteObjectStream(stream, item);
    }
    return SecureBytes(stream.Bytes().begin(), stream.Bytes().end());
}

// Builds a fresh object that no storage holds yet, so a form that cannot be read, or that belongs
// to another identifier, raises before anything is replaced.
template <class T>
std::shared_ptr<T> ItemOfForm(std::span<const std::uint8_t> form, std::string_view id) {
    auto item = std::make_shared<T>();
    MemoryStream stream(form);
    // Its texts are served in XML lists, as the settings file's are.
    ReadObjectStream(stream, *item, kObjectStreamMaxDepth, TTextCheck::Xml10);
    if (item->ID() != id) {
        throw EInvalidFileFormat("A journal record names one object and holds another.");
    }
    return item;
}

// What a copy into a live object takes besides AssignTo: the stored fields
// AssignTo leaves, so that a change taken back leaves none of them changed
// (a refused second factor's activation among them).
void CopyRest(const TCRVUserObject& from, TCRVUserObject& to) {
    to.SetTelephoneMobile(from.TelephoneMobile());
    to.SetPrivateDB(from.PrivateDB());
    to.SetTwoFactorSecretActivated(from.TwoFactorSecretActivated());
    to.SetTwoFactorEmailActivated(from.TwoFactorEmailActivated());
    to.SetTwoFactorFido2Activated(from.TwoFactorFido2Activated());
}
void CopyRest(const TCRVGroupObject& from, TCRVGroupObject& to) {
    to.SetAuthMode(from.AuthMode());
}

// Puts the form in the place of the object with the identifier (or at the
// end), or removes that object when there is no form. Into the live object
// when asked: sessions hold accounts, and a copy they do not hold would
// leave them with what was taken back.
template <class T, class Items>
void PutInPlace(Items& items, std::string_view id,
                const std::optional<std::span<const std::uint8_t>>& form, bool live) {
    // Stays -1 when no object has the identifier. Removing is then a no-op and putting appends, so
    // applying the same record twice ends in the same state.
    std::ptrdiff_t index = -1;
    if (const auto present = items.FindByID(id); present != nullptr) {
        index = items.IndexOf(present.get());
    }
    if (!form) {
        if (index >= 0) {
            items.Delete(static_cast<std::size_t>(index));
        }
        return;
    }
    // Parsed before the collection is touched: a bad form leaves the present object as it was.
    auto item = ItemOfForm<T>(*form, id);
    if (index >= 0 && live) {
        const auto present = items.Item(static_cast<std::size_t>(index));
        const std::lock_guard lock(*present);
        // The object keeps its address, so holders of the pointer see the restored values. Its
        // lock keeps them from reading it half copied.
        item->AssignTo(*present);
        CopyRest(*item, *present);
    } else if (index >= 0) {
        items.Replace(static_cast<std::size_t>(index), std::move(item));
    } else {
        // An object that was removed comes back at the end, not at its former position.
        items.Append(std::move(item));
    }
}

void Put(TCRVServerSettingsStorage& storage, SettingsChanges::Kind kind, std::string_view id,
         const std::optional<std::span<const std::uint8_t>>& form, bool live) {
    switch (kind) {
        case SettingsChanges::Kind::Account:
            PutInPlace<TCRVUserObject>(storage.Users(), id, form, live);
            return;
        case SettingsChanges::Kind::Group:
            PutInPlace<TCRVGroupObject>(storage.Groups(), id, form, live);
            return;
    }
    // Apply casts the kind from a raw byte, so values outside the enum do arrive here.
    throw EInvalidFileFormat("A journal record names an object of an unknown kind.");
}

// No value means the object does not exist now. Changing stores that as "remove on roll back", and
// Record writes it as Gone.
std::optional<SecureBytes> CurrentForm(const TCRVServerSettingsStorage& storage,
                                       SettingsChanges::Kind kind, std::string_view id) {
    switch (kind) {
        case SettingsChanges::Kind::Account:
            if (const auto user = storage.Users().FindByID(id)) {
                return FormOf(*user);
            }
            return std::nullopt;
        case SettingsChanges::Kind::Group:
            if (const auto group = storage.Groups().FindByID(id)) {
                return FormOf(*group);
            }
            return std::nullopt;
    }
    return std::nullopt;
}

// Lowest byte first, whatever the machine's own order: 300 is written as 2C 01 00 00.
// RecordReader::Block reads it the same way, so the two must change together.
void AppendUInt32(SecureBytes& to, std::size_t value) {
    for (int i = 0; i < 4; ++i) {
        to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Reads from a record, every length checked against what is left.
class RecordReader {
  public:
    explicit RecordReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool AtEnd() const noexcept { return at_ == bytes_.size(); }
    std::uint8_t Byte() { return Take(1)[0]; }
    std::span<const std::uint8_t> Block(std::size_t limit) {
        const std::span<const std::uint8_t> size = Take(4);
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i) {
            length |= static_cast<std::size_t>(size[static_cast<std::size_t>(i)]) << (8 * i);
        }
        // The length comes from the record itself, so it is checked against the limit here and
        // against the bytes left in Take.
        if (length > limit) {
            throw EInvalidFileFormat("A journal record holds a block longer than any.");
        }
        return Take(length);
    }

  private:
    std::span<const std::uint8_t> Take(std::size_t count) {
        // at_ never passes the size, so the subtraction cannot wrap; adding count to at_ instead
        // could overflow.
        if (bytes_.size() - at_ < count) {
            throw EInvalidFileFormat("A journal record ends too soon.");
        }
        const auto taken = bytes_.subspan(at_, count);
        at_ += count;
        return taken;
    }

    // A view, not a copy: the record must outlive the reader and every span it hands out.
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

}  // namespace

bool SettingsChanges::Name(Kind kind, std::string_view id) {
    // The kind goes in front, so an account and a group with the same identifier are two names.
    std::string key(1, static_cast<char>(kind));
    key += id;
    return names_.insert(std::move(key)).second;
}

void SettingsChanges::Changing(const TCRVServerSettingsStorage& storage, Kind kind,
                               std::string_view id) {
    // Only the first naming stores a form. A second one would store the half-changed object, and a
    // roll back would stop there.
    if (Name(kind, id)) {
        touched_.push_back({kind, std::string(id), CurrentForm(storage, kind, id), false});
    }
}

void SettingsChanges::Keeping(Kind kind, std::string_view id) {
    if (Name(kind, id)) {
        touched_.push_back({kind, std::string(id), std::nullopt, true});
    }
}

SecureBytes SettingsChanges::Record(const TCRVServerSettingsStorage& storage) const {
    SecureBytes record;
    for (const Touched& touched : touched_) {
        // Read now, not when the object was named. An object added and removed again within the
        // request is therefore written as Gone.
        const std::optional<SecureBytes> form = CurrentForm(storage, touched.kind, touched.id);
        // One step is kind, op, identifier length, identifier and, for Put, form length and form.
        // Account "ab" removed gives 01 02 02 00 00 00 61 62. Steps follow each other with no
        // count or separator.
        record.push_back(static_cast<std::uint8_t>(touched.kind));
        record.push_back(static_cast<std::uint8_t>(form ? Op::Put : Op::Gone));
        AppendUInt32(record, touched.id.size());
        record.insert(record.end(), touched.id.begin(), touched.id.end());
        if (form) {
            AppendUInt32(record, form->size());
            record.insert(record.end(), form->begin(), form->end());
        }
    }
    return record;
}

void SettingsChanges::RollBack(TCRVServerSettingsStorage& storage) const {
    // The last named first, so that an object named by a later step ends
    // with its form from before the whole request.
    for (auto it = touched_.rbegin(); it != touched_.rend(); ++it) {
        if (it->kept) {
            continue;
        }
        // With no earlier form the object was new, and Put removes it. The last argument asks for
        // the live object to be restored in place.
        Put(storage, it->kind, it->id,
            it->before ? std::optional<std::span<const std::uint8_t>>(*it->before) : std::nullopt,
            true);
    }
}

// Steps take effect one at a time, so those before a bad step are already in the storage when it
// raises.
void SettingsChanges::Apply(TCRVServerSettingsStorage& storage,
                            std::span<const std::uint8_t> record) {
    RecordReader reader(record);
    while (!reader.AtEnd()) {
        const auto kind = static_cast<Kind>(reader.Byte());
        const auto op = static_cast<Op>(reader.Byte());
        const std::span<const std::uint8_t> idBytes = reader.Block(kMaxIdBytes);
        const std::string id(idBytes.begin(), idBytes.end());
        if (op == Op::Put) {
            // The whole record's size is the loosest limit a form can have; the check in Take is
            // the one that decides.
            Put(storage, kind, id, reader.Block(record.size()), false);
        } else if (op == Op::Gone) {
            Put(storage, kind, id, std::nullopt, false);
        } else {
            throw EInvalidFileFormat("A journal record holds a step of an unknown kind.");
        }
    }
}

}  // namespace cv
