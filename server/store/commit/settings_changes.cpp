/*
 * Turns settings objects into serialised forms and back, so that a request's changes can be
 * written as one journal record, undone in memory, or applied from a record to a storage. Naming
 * an object keeps its form from before the change, which is why it must come first; the record is
 * built later from the objects as they are by then. Undoing and applying share one routine that
 * picks the collection by kind. Undoing writes into the live objects, while applying puts new ones
 * in their place.
 */
#include "server/store/commit/settings_changes.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/model/server_settings_storage.h"
#include "common/passfile/encodings.h"
#include "common/passfile/object_stream.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/text.h"

namespace cv {

namespace {

using Kind = SettingsChanges::Kind;
using Form = std::optional<std::span<const std::uint8_t>>;

// The values are written into records as the step's byte, so changing one would alter how records
// already written are read.
enum class Op : std::uint8_t { Put = 1, Gone = 2 };

// Name refuses longer identifiers and Apply reads with the same limit, so an identifier that could
// be named can also be read back.
constexpr std::size_t kMaxIdBytes = 1024;

// The objects held by a monitor are read and written under it.
class HoldIfItem {
  public:
    // For an object that is not a TCRVItem the cast gives null, and neither the constructor nor
    // the destructor does anything. The object must outlive the holder.
    explicit HoldIfItem(TPersistent& object) : item_(dynamic_cast<TCRVItem*>(&object)) {
        if (item_ != nullptr) {
            item_->Lock();
        }
    }
    ~HoldIfItem() {
        if (item_ != nullptr) {
            item_->Unlock();
        }
    }
    // A copy would unlock the same item a second time.
    HoldIfItem(const HoldIfItem&) = delete;
    HoldIfItem& operator=(const HoldIfItem&) = delete;

  private:
    TCRVItem* item_;
};

// Copies what the settings file stores of an object, and only that: what a
// server keeps of a session (an account's address and open databases) stays
// as it is. Collections are copied when asked (the storage's own are other
// objects of the record).
void CopyStored(const TPersistent& from, TPersistent& to, bool collections) {
    // The target's class lists the properties that are read from the source, so both objects must
    // be of the same class. A property is skipped only when neither side stores it: where just the
    // target does, the source's value must still overwrite it, or a roll back would leave the
    // changed value standing.
    for (const TPropInfo* prop : to.ClassInfo().Properties()) {
        if (!prop->IsStored(from) && !prop->IsStored(to)) {
            continue;
        }
        switch (prop->Category()) {
            case TPropCategory::Ordinal:
            case TPropCategory::Int64:
                prop->SetOrd(to, prop->GetOrd(from));
                break;
            case TPropCategory::Float:
                prop->SetFloat(to, prop->GetFloat(from));
                break;
            case TPropCategory::Text: {
                std::string text = prop->GetText(from);
                prop->SetText(to, text);
                // The text may be a secret, so the local copy is wiped as soon as the target has
                // it.
                WipeString(text);
                break;
            }
            case TPropCategory::Variant:
                prop->SetVariant(to, prop->GetVariant(from));
                break;
            case TPropCategory::Strings:
                if (prop->HasObject(from) && prop->HasObject(to)) {
                    prop->Lines(to) = prop->Lines(from);
                }
                break;
            case TPropCategory::Collection: {
                if (!collections || !prop->HasObject(to)) {
                    break;
                }
                const TUpdateScope scope(*prop, to);
                // Emptied first, so that the target ends with exactly the source's items in the
                // source's order, and an item added since is gone.
                prop->ClearItems(to);
                for (std::size_t i = 0, n = prop->Count(from); i < n; ++i) {
                    CopyStored(prop->Item(from, i), prop->AddItem(to), true);
                }
                break;
            }
            case TPropCategory::Object: {
                const TPersistent* source = prop->Object(from);
                TPersistent* target = prop->Object(to);
                if (source != nullptr && target != nullptr) {
                    // The flag holds back only the collections directly on the object; those
                    // inside a nested object belong to it and are copied with it.
                    CopyStored(*source, *target, true);
                }
                break;
            }
        }
    }
    for (const TDefinedProp* def : to.ClassInfo().DefinedProperties()) {
        if (!def->HasData(from)) {
            continue;
        }
        if (def->DataKind() == TDefinedProp::Kind::Binary) {
            def->SetBinary(to, def->GetBinary(from));
        } else {
            std::string text = def->GetText(from);
            def->SetText(to, text);
            WipeString(text);
        }
    }
}

SecureBytes StreamOf(const TPersistent& object) {
    MemoryStream stream;
    WriteObjectStream(stream, object);
    return stream.Take();
}

// The bytes are complete before the lock is released, so the form shows the item at one moment. It
// does not follow later changes.
SecureBytes FormOf(TPersistent& object) {
    const HoldIfItem hold(object);
    return StreamOf(object);
}

// The storage's own properties: a storage of nothing else holds them, as
// the settings file would.
SecureBytes StoragePropertiesForm(const TCRVServerSettingsStorage& storage) {
    TCRVServerSettingsStorage properties;
    CopyStored(storage, properties, false);
    return StreamOf(properties);
}

void ReadForm(std::span<const std::uint8_t> form, TPersistent& object) {
    MemoryStream stream(form);
    // Its texts are served in XML lists, as the settings file's are.
    ReadObjectStream(stream, object, kObjectStreamMaxDepth, TTextCheck::Xml10);
}

// These overloads give ItemOfForm one way to ask for the identifier, which each type keeps under
// another name.
std::string_view KeyOf(const TCRVItem& item) {
    return item.ID();
}
std::string_view KeyOf(const TAzureTenant& tenant) {
    return tenant.TenantId();
}
std::string_view KeyOf(const TOidcProvider& provider) {
    return provider.FId;
}

template <class T>
std::shared_ptr<T> ItemOfForm(std::span<const std::uint8_t> form, std::string_view id) {
    // Built apart from the storage: a form that cannot be read, or that holds another object than
    // the one named, throws before this step has changed any collection.
    auto item = std::make_shared<T>();
    ReadForm(form, *item);
    if (!SameText(KeyOf(*item), id)) {
        throw EInvalidFileFormat("A journal record names one object and holds another.");
    }
    return item;
}

std::shared_ptr<TCRVItem> FindIn(const TCRVItems& items, std::string_view id) {
    return items.FindByID(id);
}
std::shared_ptr<TAzureTenant> FindIn(const TAzureTenants& tenants, std::string_view id) {
    // An empty identifier finds no tenant, not even one whose own identifier is empty. Providers
    // follow the same rule below.
    return id.empty() ? nullptr : tenants.FindByTenantId(id);
}
std::shared_ptr<TOidcProvider> FindIn(const TOidcProviders& providers, std::string_view id) {
    return id.empty() ? nullptr : providers.FindById(id);
}

// The object of the id and its place, or null and -1.
template <class Items>
std::pair<std::shared_ptr<TPersistent>, std::ptrdiff_t> Placed(const Items& items,
                                                               std::string_view id) {
    const auto found = FindIn(items, id);
    if (found == nullptr) {
        return {nullptr, -1};
    }
    // The index holds only until the collection next changes.
    return {found, items.IndexOf(found.get())};
}

// Puts the form in the place of the object with the identifier (or at the
// end), or removes that object when there is no form. Into the live object
// when asked: sessions hold accounts and open databases their objects, and
// a copy they do not hold would leave them with what was taken back; a
// removed one they hold goes back to its place.
template <class T, class Items>
void PutInPlace(Items& items, std::string_view id, const Form& form,
                const std::shared_ptr<TPersistent>& kept, std::ptrdiff_t place, bool live) {
    const auto [present, index] = Placed(items, id);
    if (!form) {
        // Removing what is not there is no error. An object that was named, absent and never added
        // can therefore be rolled back, and a Gone step can be applied twice with the same result.
        if (index >= 0) {
            items.Delete(static_cast<std::size_t>(index));
        }
        return;
    }
    auto item = ItemOfForm<T>(*form, id);
    if (live && (present != nullptr || kept != nullptr)) {
        // An object still in the collection is written into where it stands. Otherwise the removed
        // one is used: an account named at place 2 and then deleted gets its old form copied back
        // into the same object, which is then inserted at 2.
        const std::shared_ptr<TPersistent>& target = present != nullptr ? present : kept;
        {
            // Held for the copy alone, so that others who lock the item see either the old values
            // or the new ones. The collection is changed after the lock is released.
            const HoldIfItem hold(*target);
            CopyStored(*item, *target, true);
        }
        if (present == nullptr) {
            // A place of -1 is raised to 0, as the cast would turn it into a huge index.
            items.Insert(static_cast<std::size_t>(std::max<std::ptrdiff_t>(place, 0)),
                         std::static_pointer_cast<T>(target));
        }
    } else if (index >= 0) {
        // Replaced at the same index, so that the order of the collection stays as it was.
        items.Replace(static_cast<std::size_t>(index), std::move(item));
    } else {
        items.Append(std::move(item));
    }
}

void PutStorageProperties(TCRVServerSettingsStorage& storage, const Form& form) {
    // CurrentForm gives this kind a form in every case, and so do the calls that name it for a
    // roll back. Only a record read by Apply can therefore arrive here without one.
    if (!form) {
        throw EInvalidFileFormat("A journal record removes the settings' own properties.");
    }
    TCRVServerSettingsStorage properties;
    ReadForm(*form, properties);
    // The form was made without the storage's collections. Copying them as well would clear the
    // live accounts, groups and databases.
    CopyStored(properties, storage, false);
}

void Put(TCRVServerSettingsStorage& storage, Kind kind, std::string_view id, const Form& form,
         const std::shared_ptr<TPersistent>& kept, std::ptrdiff_t place, bool live) {
    // Each kind is tied here to its collection and its element type, and Present must pair them
    // the same way: otherwise the form kept of an object and the place it is put back to would
    // belong to different collections.
    switch (kind) {
        case Kind::Account:
            return PutInPlace<TCRVUserObject>(storage.Users(), id, form, kept, place, live);
        case Kind::Group:
            return PutInPlace<TCRVGroupObject>(storage.Groups(), id, form, kept, place, live);
        case Kind::Database:
            return PutInPlace<TCRVFileObject>(storage.FileObjects(), id, form, kept, place, live);
        case Kind::Policy:
            return PutInPlace<TCRVPolicyObject>(storage.Policies(), id, form, kept, place, live);
        case Kind::Alert:
            return PutInPlace<TCRVAlertObject>(storage.Alerts(), id, form, kept, place, live);
        case Kind::Tenant:
            return PutInPlace<TAzureTenant>(storage.AzureTenants(), id, form, kept, place, live);
        case Kind::Provider:
            return PutInPlace<TOidcProvider>(storage.OidcProviders(), id, form, kept, place, live);
        case Kind::StorageProperties:
            return PutStorageProperties(storage, form);
    }
    throw EInvalidFileFormat("A journal record names an object of an unknown kind.");
}

std::pair<std::shared_ptr<TPersistent>, std::ptrdiff_t> Present(
    const TCRVServerSettingsStorage& storage, Kind kind, std::string_view id) {
    switch (kind) {
        case Kind::Account:
            return Placed(storage.Users(), id);
        case Kind::Group:
            return Placed(storage.Groups(), id);
        case Kind::Database:
            return Placed(storage.FileObjects(), id);
        case Kind::Policy:
            return Placed(storage.Policies(), id);
        case Kind::Alert:
            return Placed(storage.Alerts(), id);
        case Kind::Tenant:
            return Placed(storage.AzureTenants(), id);
        case Kind::Provider:
            return Placed(storage.OidcProviders(), id);
        // The storage's own properties are in no collection, so they have neither object nor
        // place; PutStorageProperties needs neither.
        case Kind::StorageProperties:
            break;
    }
    return {nullptr, -1};
}

std::optional<SecureBytes> CurrentForm(const TCRVServerSettingsStorage& storage, Kind kind,
                                       std::string_view id) {
    if (kind == Kind::StorageProperties) {
        return StoragePropertiesForm(storage);
    }
    if (const auto object = Present(storage, kind, id).first) {
        return FormOf(*object);
    }
    // No form means the object is gone, and Record writes a Gone step for it.
    return std::nullopt;
}

void AppendUInt32(SecureBytes& to, std::size_t value) {
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first, as RecordReader::Block reads it: 300 is written as 2C 01 00 00.
        to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Reads from a record, every length checked against what is left.
class RecordReader {
  public:
    // Only a view is kept, and the blocks handed out point into the same bytes, so the record must
    // outlive both.
    explicit RecordReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool AtEnd() const noexcept { return at_ == bytes_.size(); }
    std::uint8_t Byte() { return Take(1)[0]; }
    std::span<const std::uint8_t> Block(std::size_t limit) {
        const std::span<const std::uint8_t> size = Take(4);
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i) {
            length |= static_cast<std::size_t>(size[static_cast<std::size_t>(i)]) << (8 * i);
        }
        // Checked before the bytes are taken, so an identifier over its limit is refused even when
        // the record is long enough to hold it.
        if (length > limit) {
            throw EInvalidFileFormat("A journal record holds a block longer than any.");
        }
        return Take(length);
    }

  private:
    std::span<const std::uint8_t> Take(std::size_t count) {
        // at_ never passes the size, so the subtraction cannot wrap, whereas adding a large count
        // to at_ could. With 10 bytes in all and 7 read, a count of 4 is refused because only 3
        // are left.
        if (bytes_.size() - at_ < count) {
            throw EInvalidFileFormat("A journal record ends too soon.");
        }
        const auto taken = bytes_.subspan(at_, count);
        at_ += count;
        return taken;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

bool KnownKind(std::uint8_t kind) noexcept {
    // The range test needs Account to keep the lowest value and StorageProperties the highest,
    // with no unused value between them.
    return kind >= static_cast<std::uint8_t>(Kind::Account) &&
           kind <= static_cast<std::uint8_t>(Kind::StorageProperties);
}

}  // namespace

// Returns true only the first time a kind and identifier are named, which lets the callers keep
// one entry for each object. The kind's byte leads the key, so an account and a group with the
// same identifier stay apart, while "Anna" and "ANNA" of one kind are the same key.
bool SettingsChanges::Name(Kind kind, std::string_view id) {
    if (id.size() > kMaxIdBytes) {
        throw Exception("An object's identifier is too long for the settings journal.");
    }
    // Identifiers are compared regardless of case, as the collections do.
    std::string key(1, static_cast<char>(kind));
    key += LowerCaseAscii(id);
    namedAny_ = true;
    return names_.insert(std::move(key)).second;
}

// Must run before the object is changed, since the form to go back to is taken here. A second call
// for the same object does nothing, so the oldest form is the one that stays. An object not there
// yet is kept without a form, which makes RollBack remove whatever was added under that
// identifier.
void SettingsChanges::Changing(const TCRVServerSettingsStorage& storage, Kind kind,
                               std::string_view id) {
    if (!Name(kind, id)) {
        return;
    }
    Touched touched{kind, std::string(id), std::nullopt, nullptr, -1, false};
    if (kind == Kind::StorageProperties) {
        touched.id.clear();
        touched.before = StoragePropertiesForm(storage);
    } else if (auto [object, place] = Present(storage, kind, id); object != nullptr) {
        touched.before = FormOf(*object);
        // The object itself is kept as well as its form, so that after a removal the same object
        // can return to its place.
        touched.object = std::move(object);
        touched.place = place;
    }
    touched_.push_back(std::move(touched));
}

// For an object that was changed before it could be named: the caller passes the form it had until
// then, while the object and its place are taken as they are now.
void SettingsChanges::ChangedFrom(const TCRVServerSettingsStorage& storage, Kind kind,
                                  std::string_view id, const SecureBytes& before) {
    if (!Name(kind, id)) {
        return;
    }
    auto [object, place] = Present(storage, kind, id);
    touched_.push_back({kind, std::string(id), before, std::move(object), place, false});
}

// The entry is in the record like the others, but RollBack passes it by. Whichever call names an
// object first decides: after Changing, a Keeping of the same object has no effect, and the other
// way round.
void SettingsChanges::Keeping(Kind kind, std::string_view id) {
    if (Name(kind, id)) {
        touched_.push_back({kind, kind == Kind::StorageProperties ? std::string() : std::string(id),
                            std::nullopt, nullptr, -1, true});
    }
}

bool SettingsChanges::KeepsAny() const noexcept {
    return std::any_of(touched_.begin(), touched_.end(),
                       [](const Touched& touched) { return touched.kept; });
}

// Each step is the kind, the operation, the identifier's length and the identifier; a Put step
// adds the form's length and the form. Removing a group called "ab" takes 1 + 1 + 4 + 2 = 8 bytes.
SecureBytes SettingsChanges::Record(const TCRVServerSettingsStorage& storage) const {
    SecureBytes record;
    for (const Touched& touched : touched_) {
        // Taken from the storage at this moment, so the record holds the result of all changes so
        // far. Called after RollBack, it holds the old forms of what was taken back.
        const std::optional<SecureBytes> form = CurrentForm(storage, touched.kind, touched.id);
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
    // with its form from before the whole request, and each removed one
    // finds the places before its own as they were when it was named.
    for (auto it = touched_.rbegin(); it != touched_.rend(); ++it) {
        // A kept entry has no form from before, and without this test Put would take that for an
        // absent object and delete it.
        if (it->kept) {
            continue;
        }
        // Say A and B stand at 0 and 1, and each is named and then removed in turn: A is kept with
        // place 0, and so is B, which had moved up. Going backwards, B returns to 0 and A is then
        // inserted before it, which gives A, B again; forwards would give B, A.
        Put(storage, it->kind, it->id, it->before ? Form(*it->before) : std::nullopt, it->object,
            it->place, true);
    }
}

// Steps are applied as they are read. When a later one throws, those before it stay in the
// storage, so after an exception the caller must not take the storage for the state before the
// record.
void SettingsChanges::Apply(TCRVServerSettingsStorage& storage,
                            std::span<const std::uint8_t> record) {
    RecordReader reader(record);
    while (!reader.AtEnd()) {
        const std::uint8_t kind = reader.Byte();
        // Tested on the raw byte, before it is cast to a Kind.
        if (!KnownKind(kind)) {
            throw EInvalidFileFormat("A journal record names an object of an unknown kind.");
        }
        // The cast accepts any byte; a value that is neither Put nor Gone ends in the last branch
        // below.
        const auto op = static_cast<Op>(reader.Byte());
        const std::span<const std::uint8_t> idBytes = reader.Block(kMaxIdBytes);
        const std::string id(idBytes.begin(), idBytes.end());
        if (op == Op::Put) {
            // No form can be longer than the record it is in, so the record's size serves as the
            // limit. No live object is written into here: an object present is replaced at its
            // index, a new one goes to the end.
            Put(storage, static_cast<Kind>(kind), id, reader.Block(record.size()), nullptr, -1,
                false);
        } else if (op == Op::Gone) {
            Put(storage, static_cast<Kind>(kind), id, std::nullopt, nullptr, -1, false);
        } else {
            throw EInvalidFileFormat("A journal record holds a step of an unknown kind.");
        }
    }
}

}  // namespace cv
