#pragma once
// The bytes of a store's journal (store_journal.h) and the reading of them:
// a head, then records, then zeros written ahead of the appends.
//
// The head: the magic and two slots, each naming a full file by the owner's
// tag, the number of records that file holds already, the time the slot was
// written and a random nonce, with an HMAC-SHA-256 of all that under the
// journal's key and a SHA-256 that tells a slot never written (or torn) from
// one of another key. The journal's key is derived (HKDF) from the key of the
// full file, so a journal read with another store's key fails at its head.
//
// A record's frame: its number (8 bytes), its length and the length's
// complement (4 bytes each), the record enciphered with the full file's key
// (AES-CBC, a fresh chaining block each), the HMAC-SHA-256 under the
// journal's key of the previous record's MAC (the first slot's MAC for the
// first record), the number, the length and the cipher text, and an end mark
// that is never zero. The chain binds each record to its place: one
// repeated, left out, moved or copied from another journal (another head
// starts another chain) fails its MAC.
//
// Appends go into zeros, so a frame whose end mark is not there is one a
// kill cut short, if nothing but zeros follows it; a frame whose end mark
// is there was written whole, and failing its MAC it is damage.
//
// Journals of the two forms before this one (one slot, then two slots;
// records with a SHA-256 of their own and no number) are read once, with the
// rules of their time, and their records written anew in this form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/secure.h"

namespace cv {

// A journal that cannot be used: its head is not one, it was written with
// another key, or a record fails its check anywhere but in a tail a kill cut
// short, or cannot be deciphered. The message names the journal and where
// the damage lies.
class EJournalDamaged : public Exception {
  public:
    explicit EJournalDamaged(const std::string& message) : Exception(message) {}
};

// A journal whose head names another full file than the one beside it: a
// journal of another store, or one whose file was replaced by an older one.
// Its records may hold answered changes that file lacks.
class EJournalOfOtherFile : public EJournalDamaged {
  public:
    EJournalOfOtherFile(const std::string& message, std::string tag, std::string written)
        : EJournalDamaged(message), tag_(std::move(tag)), written_(std::move(written)) {}
    // The tag of the file the journal continues, as text (a digest in hex).
    const std::string& Tag() const noexcept { return tag_; }
    // When the journal started on it, in UTC ("2026-05-01 10:20:03 UTC").
    const std::string& Written() const noexcept { return written_; }

  private:
    std::string tag_;
    std::string written_;
};

namespace journal_format {

inline constexpr std::size_t kMacSize = 32;
using Mac = std::array<std::uint8_t, kMacSize>;

// The most a record may hold, and the most a tag may have.
inline constexpr std::size_t kMaxRecord = 256u << 20;
inline constexpr std::size_t kMaxTag = 64;
// A second slot's count for a full file that holds every record before it,
// written or not (one written whole under its owner's lock).
inline constexpr std::uint64_t kHoldsAll = ~std::uint64_t{0};

inline constexpr std::size_t kNonceSize = 16;
// Tag length, tag padded to its most, count, time, nonce, MAC and checksum.
inline constexpr std::size_t kSlotSize = 4 + kMaxTag + 8 + 8 + kNonceSize + 2 * kMacSize;
inline constexpr std::size_t kMagicSize = 8;
inline constexpr std::size_t kHeadSize = kMagicSize + 2 * kSlotSize;
inline constexpr std::size_t kSecondSlotAt = kMagicSize + kSlotSize;
// Number, length and complement before the cipher text; MAC and end mark after.
inline constexpr std::size_t kFrameHead = 16;
inline constexpr std::size_t kFrameTail = kMacSize + 1;

// The key the journal's MACs are made with, from the full file's key.
TKey256 JournalKey(const TKey256& storeKey);

// Whether the bytes begin a journal of this form.
bool IsCurrentMagic(std::span<const std::uint8_t, kMagicSize> magic) noexcept;

// A slot naming the file of the tag, written now; its MAC starts the chain
// when it is the first slot.
struct SlotBytes {
    std::array<std::uint8_t, kSlotSize> bytes{};
    Mac mac{};
};
SlotBytes MakeSlot(std::span<const std::uint8_t> tag, std::uint64_t first,
                   const TKey256& journalKey);

// A journal's head naming the file of the tag; `chain` gets the MAC the
// first record chains to.
std::vector<std::uint8_t> HeadBytes(std::span<const std::uint8_t> tag, const TKey256& journalKey,
                                    Mac& chain);

// Appends the frame of the record numbered `number` whose cipher text is
// given, chained to `previous`, to `out`; returns its MAC.
Mac AppendFrame(std::vector<std::uint8_t>& out, std::uint64_t number,
                std::span<const std::uint8_t> cipher, const Mac& previous,
                const TKey256& journalKey);
// The record enciphered with the full file's key.
std::vector<std::uint8_t> Encipher(std::span<const std::uint8_t> record, const TKey256& key);

// The cipher texts of whole frames of this form, back to back.
std::vector<std::span<const std::uint8_t>> FrameCiphers(std::span<const std::uint8_t> frames);

// What a start reads from a journal's bytes.
struct Reading {
    // The records to apply over the full file of the tag, deciphered.
    std::vector<SecureBytes> records;
    // Their cipher texts, for a journal written anew.
    std::vector<std::span<const std::uint8_t>> ciphers;
    // Where each of them begins, and where the last whole record ends.
    std::vector<std::uint64_t> starts;
    std::uint64_t end = 0;
    // Records whole in the journal (the number of the next one) and the MAC
    // the next one chains to.
    std::uint64_t count = 0;
    Mac chain{};
    // A torn last record was left out.
    bool tornTail = false;
    // The journal is of an earlier form.
    bool earlierForm = false;
    // The journal must be written anew holding `ciphers` before an append:
    // an earlier form, a torn tail, or the file named by the second slot.
    bool rewrite = false;
};

// Reads the journal of the full file tagged `tag`, with that file's key;
// `name` names the journal in messages. Raises EJournalOfOtherFile for a
// head naming another file and EJournalDamaged for damage, and reads no
// more than the bytes given (their size bounds everything).
Reading ReadJournal(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> tag,
                    const TKey256& key, const std::string& name);

}  // namespace journal_format
}  // namespace cv
