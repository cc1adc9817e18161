/*
 * Keeps an index from fingerprint to entry in step with the entries of one database, and answers
 * for the second password and seal status. The index holds plain pointers, and FIndexRefs in an
 * entry counts the keys that name it. Adding, replacing and removing keys adjust that count, and
 * an entry being freed uses it to tell whether a key still points at it. Lookups fall back to
 * searching the collections, so an entry without a key can still be found.
 */
#include "common/passfile/passfile_core.h"

#include <exception>

#include "common/passfile/kdf.h"
#include "common/passfile/second_key_cache.h"
#include "platform/text.h"

namespace cv {

TPassFile::TPassFile()
    : FPasswords(nullptr, this), FTrashCan(nullptr, this), FInfoTemplates(nullptr, this) {
    FTrashCan.SetTrash(true);
    FInfoTemplates.SetTemplates(true);
}

TPassFile::~TPassFile() {
    // With the counts at zero, entries freed later skip the full scan in ForgetEntry.
    for (auto& [key, entry] : FIndex) {
        entry->FIndexRefs = 0;
    }
    FIndex.clear();
    // The collections free their entries next.
}

std::uint16_t TPassFile::ActiveSealStatus(const TInfo2Item& entry) const {
    if (!AccessPolicy || !SealStatusSource) {
        return 0;
    }
    return SealStatusSource(entry);
}

bool TPassFile::CheckSecondKey(std::string_view password) const {
    if (Hash.empty()) {
        return true;
    }
    // A failure while deriving or caching the key counts as a wrong password, because callers rely
    // on no exception.
    try {
        const TSecondKey second = MakeSecondKey(password);
        if (!SameText(second.Verifier, Hash)) {
            return false;
        }
        SecondKeyCache().Add(second.Verifier, second.Key);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TPassFile::Unlink(TInfo2Item* entry) noexcept {
    if (entry != nullptr && entry->FIndexRefs > 0) {
        --entry->FIndexRefs;
    }
}

void TPassFile::AddToIndex(TInfo2Item& entry) noexcept {
    // An entry of another database (or of none) would outlive its key here.
    if (entry.Database() != this) {
        return;
    }
    try {
        auto [it, inserted] = FIndex.try_emplace(entry.FingerPrint, &entry);
        // Adding the same entry twice must not count twice. When B takes over the key of A, A
        // drops from 1 to 0 and B rises from 0 to 1.
        if (!inserted) {
            if (it->second == &entry) {
                return;
            }
            Unlink(it->second);
            it->second = &entry;
        }
        ++entry.FIndexRefs;
    } catch (const std::exception&) {
        // Not indexed; FindItem still finds it by searching.
    }
}

void TPassFile::DeleteFromIndex(const TInfo2Item* entry) noexcept {
    if (entry == nullptr) {
        return;
    }
    try {
        const auto it = FIndex.find(entry->FingerPrint);
        if (it != FIndex.end()) {
            Unlink(it->second);
            FIndex.erase(it);
        }
    } catch (const std::exception&) {
        // Hashing a key does not fail in practice.
    }
}

void TPassFile::ForgetEntry(TInfo2Item& entry) noexcept {
    try {
        const auto it = FIndex.find(entry.FingerPrint);
        // Another entry with the same fingerprint may hold this key by now, and its link must
        // stay.
        if (it != FIndex.end() && it->second == &entry) {
            FIndex.erase(it);
            Unlink(&entry);
        }
    } catch (const std::exception&) {
        // Fall through to the full scan.
    }
    // An entry added as X, changed to Y and added again counts 2. The step above removes Y and
    // leaves 1, so the scan still has to remove X.
    if (entry.FIndexRefs > 0) {
        // Indexed under a fingerprint it no longer has.
        for (auto it = FIndex.begin(); it != FIndex.end();) {
            it = it->second == &entry ? FIndex.erase(it) : std::next(it);
        }
        entry.FIndexRefs = 0;
    }
}

TInfo2Item* TPassFile::FindItem(std::string_view fingerPrint) {
    if (const auto it = FIndex.find(std::string(fingerPrint)); it != FIndex.end()) {
        return it->second;
    }
    for (TInfo2Items* items : {&FPasswords, &FTrashCan, &FInfoTemplates}) {
        if (TInfo2Item* found = items->FindByFinger(fingerPrint, true)) {
            return found;
        }
    }
    return nullptr;
}

const TInfo2Item* TPassFile::FindItem(std::string_view fingerPrint) const {
    return const_cast<TPassFile*>(this)->FindItem(fingerPrint);
}

}  // namespace cv
