/*
 * Turns journal records into bytes and journal bytes back into records, with no file access of its
 * own. On the way out, HeadBytes lays down a head whose slot MAC starts the chain, Encipher makes
 * a record's cipher text, and AppendFrame wraps it and returns the MAC that the next frame must be
 * given. On the way in, ReadJournal picks the form by the magic, finds the slot that names the
 * caller's tag, and walks the frames with the same chain, sorting a torn tail from damage. The
 * writing side makes the current form; the two earlier forms can be read but not written here.
 */
#include "server/store/commit/store_journal_format.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "common/passfile/cipher.h"
#include "platform/stream.h"

namespace cv::journal_format {

namespace {

// The last byte is the form's number. The magic also goes into each slot's MAC, so a slot made
// under another magic does not hold here.
constexpr std::array<std::uint8_t, kMagicSize> kMagic = {'C', 'V', 'J', 'R', 'N', 'L', 0, 3};
// The forms before: one slot and records with a checksum, then two slots.
constexpr std::array<std::uint8_t, kMagicSize> kMagicSecond = {'C', 'V', 'J', 'R', 'N', 'L', 0, 2};
constexpr std::array<std::uint8_t, kMagicSize> kMagicFirst = {'C', 'V', 'J', 'R', 'N', 'L', 0, 1};
// Four bytes of length, four of its complement, then the checksum; the cipher text follows
// directly, with no number and no end mark.
constexpr std::size_t kOldFrameHead = 8 + kMacSize;
// The tag's size, the tag's field of kMaxTag bytes, the number of the first record, the key check
// and the checksum over all of these.
constexpr std::size_t kOldSlotSize = 4 + kMaxTag + 8 + 2 * kMacSize;
constexpr std::size_t kOldHeadSize = kMagicSize + 2 * kOldSlotSize;
// The last byte of a frame. It must not be zero: the zeros after the records are told from a
// finished frame by this byte alone.
constexpr std::uint8_t kEndMark = 0xE5;
// Part of the key's derivation: with other text here, JournalKey gives another key and the MACs of
// existing journals no longer hold.
constexpr std::string_view kKeyInfo = "journal record MACs";

// The journal's numbers are little-endian, whatever the machine.
template <class UInt>
void PutLittleEndian(std::uint8_t* to, UInt value) noexcept {
    // Lowest byte first: the 32-bit value 0x0102 is stored as 02 01 00 00.
    for (std::size_t i = 0; i < sizeof(UInt); ++i) {
        to[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

template <class UInt>
UInt GetLittleEndian(const std::uint8_t* from) noexcept {
    UInt value = 0;
    for (std::size_t i = 0; i < sizeof(UInt); ++i) {
        // The byte is widened before the shift, so that the upper bytes of a 64-bit number are not
        // lost.
        value |= static_cast<UInt>(from[i]) << (8 * i);
    }
    return value;
}

// The digest of both parts as if they stood in one buffer, which spares joining a frame's head and
// its cipher text. With the second part left out, it is the digest of the first.
Mac Sha256Of(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second = {}) {
    Mac digest{};
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    unsigned int size = 0;
    if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), first.data(), first.size()) != 1 ||
        EVP_DigestUpdate(context.get(), second.data(), second.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != kMacSize) {
        throw Exception("SHA-256 is not available.");
    }
    return digest;
}

// HMAC-SHA-256 of the parts one after the other.
Mac HmacOf(const TKey256& key, std::initializer_list<std::span<const std::uint8_t>> parts) {
    // Each thread keeps a context keyed with the key it used last: a
    // journal's frames are all made under one key, and setting a key up,
    // with the digest looked up by name, costs more than a frame's MAC.
    struct Keyed {
        // One per thread, so no lock is needed around the context. The key beside it tells which
        // key the context is set up with, and means something only while the context is not null.
        std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context{nullptr,
                                                                          &EVP_MAC_CTX_free};
        TKey256 key;
    };
    thread_local Keyed keyed;
    // Fetched once: a fetch looks the algorithm up by name.
    static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    bool ready = false;
    // The context is tested first, because before the first successful setup there is no key to
    // compare with.
    if (keyed.context != nullptr && CRYPTO_memcmp(keyed.key.data(), key.data(), key.size()) == 0) {
        // Starts anew under the key it holds.
        ready = EVP_MAC_init(keyed.context.get(), nullptr, 0, nullptr) == 1;
    }
    // Reached for a thread's first MAC, for a change of key, and when starting anew under the held
    // key failed.
    if (!ready) {
        keyed.context.reset(hmac != nullptr ? EVP_MAC_CTX_new(hmac) : nullptr);
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        if (keyed.context == nullptr ||
            EVP_MAC_init(keyed.context.get(), key.data(), key.size(), params) != 1) {
            // Dropped so that the next call does not take a context whose setup failed for one
            // that is ready under the key still noted beside it.
            keyed.context.reset();
            throw Exception("HMAC-SHA-256 is not available.");
        }
        // Noted only after the setup succeeded, so that key and context agree.
        keyed.key = key;
    }
    EVP_MAC_CTX* const context = keyed.context.get();
    for (const auto part : parts) {
        if (EVP_MAC_update(context, part.data(), part.size()) != 1) {
            throw Exception("HMAC-SHA-256 is not available.");
        }
    }
    Mac mac{};
    std::size_t size = 0;
    if (EVP_MAC_final(context, mac.data(), &size, mac.size()) != 1 || size != kMacSize) {
        throw Exception("HMAC-SHA-256 is not available.");
    }
    return mac;
}

// Compares in a time that does not depend on where the bytes differ. The sizes must match first,
// since the comparison reads a.size() bytes from both.
bool SameMac(const Mac& a, std::span<const std::uint8_t> b) noexcept {
    return b.size() == a.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The first form's key check: an HMAC of the tag under the full file's key.
Mac TagCheck(const TKey256& key, std::span<const std::uint8_t> tag) {
    return HmacOf(key, {tag});
}

// Two lowercase digits for each byte, the high half first: 0xE5 gives "e5".
std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

// A tag as text: the settings' is a digest in hex already, a database's the
// digest's bytes.
std::string TagText(std::span<const std::uint8_t> tag) {
    // Printable ASCII throughout is shown as it is, so the bytes 61 62 give "ab"; one byte outside
    // that range turns the whole tag to hex, so 00 FF gives "00ff".
    const bool text =
        std::all_of(tag.begin(), tag.end(), [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
    return text ? std::string(tag.begin(), tag.end()) : Hex(tag);
}

// For messages only: 0 gives "1970-01-01 00:00:00 UTC", and a time that cannot be converted gives
// "?" instead of an error.
std::string UtcText(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = {};
    if (::gmtime_r(&time, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
        return "?";
    }
    return text;
}

// A slot as read: the full file's tag, the first record that file lacks, and when the slot was
// made. The time stays 0 for the earlier forms, which hold none, and OtherFile then shows "?".
struct Slot {
    std::vector<std::uint8_t> tag;
    std::uint64_t first = 0;
    std::int64_t written = 0;
    // Of this form: the MAC, and whether it holds under the key given. Of
    // the earlier forms: whether the tag's key check does.
    Mac mac{};
    // Parsing a slot succeeds even when this is false: the caller first settles which slot names
    // its file and only then judges the key.
    bool keyHolds = false;

    bool Names(std::span<const std::uint8_t> other) const {
        // Both ends are given, so tags of different lengths are unequal and neither is read past
        // its end.
        return std::equal(tag.begin(), tag.end(), other.begin(), other.end());
    }
};

// What both forms of a slot begin with: a checksum over the slot, then the
// tag and the number of its first record. None for a slot that fails its
// checksum (never written, or torn) or names a tag too long.
std::optional<Slot> ParseSlotStart(std::span<const std::uint8_t> bytes, std::size_t slotSize) {
    // The checksum comes before any field is used. A slot of zeros fails it too, since the SHA-256
    // of zeros is not itself zeros, so a second slot never filled in reads as none.
    if (!SameMac(Sha256Of(bytes.first(slotSize - kMacSize)),
                 bytes.subspan(slotSize - kMacSize, kMacSize))) {
        return std::nullopt;
    }
    const std::uint32_t size = GetLittleEndian<std::uint32_t>(bytes.data());
    // Checked before the copy below, which would otherwise run beyond the tag's field.
    if (size > kMaxTag) {
        return std::nullopt;
    }
    Slot slot;
    slot.tag.assign(bytes.begin() + 4, bytes.begin() + 4 + size);
    // The number stands behind the whole tag field, so its place does not depend on the tag's
    // length.
    slot.first = GetLittleEndian<std::uint64_t>(bytes.data() + 4 + kMaxTag);
    return slot;
}

// Reads a slot as MakeSlot lays it out. The checksum tells a torn slot, for which the result is
// none, and the MAC tells one made under another key, for which the result is a slot with keyHolds
// false.
std::optional<Slot> ParseSlot(std::span<const std::uint8_t> bytes, const TKey256& journalKey) {
    std::optional<Slot> slot = ParseSlotStart(bytes, kSlotSize);
    if (!slot) {
        return std::nullopt;
    }
    const std::uint8_t* at = bytes.data() + 4 + kMaxTag;
    slot->written = static_cast<std::int64_t>(GetLittleEndian<std::uint64_t>(at + 8));
    // Everything before the slot's last two digests, the MAC and the checksum; it must be the same
    // range that MakeSlot puts under the MAC.
    const std::span<const std::uint8_t> macked = bytes.first(kSlotSize - 2 * kMacSize);
    const std::span<const std::uint8_t> mac = bytes.subspan(macked.size(), kMacSize);
    std::copy(mac.begin(), mac.end(), slot->mac.begin());
    slot->keyHolds = SameMac(HmacOf(journalKey, {std::span(kMagic), macked}), std::span(slot->mac));
    return slot;
}

// In this form the key check covers the tag alone and is made with the full file's key itself, not
// with the derived one.
std::optional<Slot> ParseSecondFormSlot(std::span<const std::uint8_t> bytes, const TKey256& key) {
    std::optional<Slot> slot = ParseSlotStart(bytes, kOldSlotSize);
    if (!slot) {
        return std::nullopt;
    }
    const std::uint8_t* at = bytes.data() + 4 + kMaxTag;
    slot->keyHolds = SameMac(TagCheck(key, slot->tag), std::span(at + 8, kMacSize));
    return slot;
}

// Past the last byte that is not zero.
std::size_t WrittenEnd(std::span<const std::uint8_t> bytes) noexcept {
    // Searched from the back: 7 0 3 0 0 gives 3, as the zero between written bytes counts as
    // written, and nothing but zeros gives 0.
    const auto last =
        std::find_if(bytes.rbegin(), bytes.rend(), [](std::uint8_t b) { return b != 0; });
    return static_cast<std::size_t>(bytes.rend() - last);
}

// The reverse of Encipher, under the same key. ReadFrames calls it through Keep only after the
// frame's MAC held.
SecureBytes Decipher(std::span<const std::uint8_t> cipher, const TKey256& key) {
    MemoryStream source(cipher);
    MemoryStream plain;
    CryptStreamCBC(source, plain, key.span(), false);
    return plain.Take();
}

// One reading of one journal. It keeps references to the caller's bytes, tag, key and name, which
// must outlive it, and gathers the result in reading_, which Read moves out, so a Reader serves
// for one Read.
class Reader {
  public:
    Reader(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> tag,
           const TKey256& key, const std::string& name)
        : bytes_(bytes), tag_(tag), key_(key), name_(name) {}

    Reading Read() {
        if (bytes_.empty()) {
            // An empty file is damage and not a journal without records: that one still has its
            // head.
            throw Damaged(0, "it is empty, and the server never leaves a journal so");
        }
        if (Starts(kMagic)) {
            ReadCurrent();
        } else if (Starts(kMagicSecond)) {
            ReadSecondForm();
        } else if (Starts(kMagicFirst)) {
            ReadFirstForm();
        } else {
            throw Damaged(0, "it is not a journal");
        }
        return std::move(reading_);
    }

  private:
    bool Starts(const std::array<std::uint8_t, kMagicSize>& magic) const {
        // The size is tested first, so a file shorter than the magic matches no form and is
        // refused as not a journal.
        return bytes_.size() >= magic.size() &&
               std::equal(magic.begin(), magic.end(), bytes_.begin());
    }

    // Returns the exception instead of raising it, so that the throw stands visibly at each place
    // that finds damage.
    EJournalDamaged Damaged(std::uint64_t offset, std::string_view what) const {
        return EJournalDamaged("The journal \"" + name_ + "\" is damaged at byte " +
                               std::to_string(offset) + ": " + std::string(what));
    }

    // Names the file of the first slot, also when a second slot was there and did not match
    // either.
    [[noreturn]] void OtherFile(const Slot& own) const {
        const std::string tag = TagText(own.tag);
        const std::string written = own.written != 0 ? UtcText(own.written) : std::string("?");
        throw EJournalOfOtherFile("The journal \"" + name_ +
                                      "\" continues another full file than the one beside it: "
                                      "the one with the tag " +
                                      tag + ", written " + written,
                                  tag, written);
    }

    // The slot whose file is the one read, or the other-file refusal.
    const Slot& Continued(const Slot& own, const std::optional<Slot>& next) const {
        // The first slot wins if both name the file; it asks for the records from 0 on, so nothing
        // is skipped. The key is left to the caller to check. The result refers to one of the
        // arguments, and ReadCurrent compares its address to learn which slot was taken.
        if (own.Names(tag_)) {
            return own;
        }
        if (next && next->Names(tag_)) {
            return *next;
        }
        OtherFile(own);
    }

    // Fills the three lists together, so that the same index means the same record in each. A
    // failure to decipher is raised as damage at the record's offset.
    void Keep(std::uint64_t at, std::span<const std::uint8_t> cipher) {
        try {
            reading_.records.push_back(Decipher(cipher, key_));
        } catch (const std::exception& e) {
            throw Damaged(at, e.what());
        }
        reading_.ciphers.push_back(cipher);
        reading_.starts.push_back(at);
    }

    void ReadCurrent() {
        if (bytes_.size() < kHeadSize) {
            throw Damaged(0, "its head is cut short");
        }
        const TKey256 journalKey = JournalKey(key_);
        // The head is written whole or not at all (a new journal replaces the
        // old one whole); only the second slot is written in place, and one
        // that fails its checksum was never relied on.
        const auto own = ParseSlot(bytes_.subspan(kMagicSize, kSlotSize), journalKey);
        if (!own) {
            throw Damaged(0, "its head fails its checksum");
        }
        const auto next = ParseSlot(bytes_.subspan(kSecondSlotAt, kSlotSize), journalKey);
        // The tag is settled before the key, so that a journal of another file is reported as that
        // and not as one with a wrong key.
        const Slot& continued = Continued(*own, next);
        if (!continued.keyHolds) {
            throw Damaged(0, "it was written with another key than its full file's");
        }
        // With no whole record after it, the journal ends behind its head.
        reading_.end = kHeadSize;
        // The chain starts at the first slot's MAC even when the second slot is the one continued,
        // because the records were chained to the first before the second was written.
        reading_.chain = own->mac;
        if (&continued != &*own) {
            // The journal continues the file of its second slot, so it has to be written anew with
            // that file in the first.
            reading_.rewrite = true;
            if (continued.first == kHoldsAll) {
                // Written whole under its owner's lock, perhaps with a new
                // key: the file holds every record there is.
                return;
            }
            // The second slot's key held, but the records still to be read were chained under the
            // first slot's key; if that is another key, none of their MACs could hold.
            if (!own->keyHolds) {
                throw Damaged(0, "its records were written with another key than its full file's");
            }
        }
        ReadFrames(continued.first);
    }

    // Walks the frames from the head on, checking each against the chain, and keeps those numbered
    // `first` or later. With `first` 5, records 0 to 4 are checked and passed over, and 5 is the
    // first one kept.
    void ReadFrames(std::uint64_t first) {
        const TKey256 journalKey = JournalKey(key_);
        // Appends go into zeros made ready ahead of them, so the records end
        // where the zeros begin, not where the file does.
        const std::size_t written = WrittenEnd(bytes_);
        std::size_t at = kHeadSize;
        while (at < written) {
            const std::span<const std::uint8_t> rest = bytes_.subspan(at);
            // A frame without its end mark and nothing written after it is
            // an append a kill cut short: never answered.
            const auto cutShort = [&](std::size_t frameEnd) {
                // Both parts are needed: nothing is written past the frame's end, and the end mark
                // is zero or lies outside the file. A frame with its mark in place goes on to the
                // MAC, and a failure there is damage.
                return written <= frameEnd &&
                       (bytes_.size() < frameEnd || bytes_[frameEnd - 1] == 0);
            };
            if (rest.size() < kFrameHead) {
                reading_.tornTail = true;
                break;
            }
            const std::uint64_t number = GetLittleEndian<std::uint64_t>(rest.data());
            const std::uint32_t length = GetLittleEndian<std::uint32_t>(rest.data() + 8);
            // The length is stored with its complement: 5 goes with 0xFFFFFFFA, and the two give
            // all ones. Zeros give 0, so a length not yet written cannot pass as a record of no
            // bytes.
            if ((length ^ GetLittleEndian<std::uint32_t>(rest.data() + 12)) != 0xFFFFFFFFu) {
                // Nothing is written past this frame's head, so the head itself was cut short.
                // With bytes beyond it, the length was once whole and has been changed.
                if (written <= at + kFrameHead) {
                    reading_.tornTail = true;
                    break;
                }
                throw Damaged(at, "a record's length is not one");
            }
            // Bounded before it is used to find the frame's end. The 2 * kMacSize leaves a cipher
            // text room to be longer than its record.
            if (length > kMaxRecord + 2 * kMacSize) {
                throw Damaged(at, "a record is longer than any");
            }
            const std::size_t frameEnd = at + kFrameHead + length + kFrameTail;
            if (cutShort(frameEnd)) {
                reading_.tornTail = true;
                break;
            }
            if (rest.size() < frameEnd - at) {
                throw Damaged(at, "a record runs past the end of the journal");
            }
            const std::span<const std::uint8_t> cipher = rest.subspan(kFrameHead, length);
            // The MAC takes in the previous one, so a frame holds only directly behind the frame
            // it was written after; the number and length are covered as well.
            const Mac mac =
                HmacOf(journalKey, {std::span(reading_.chain), rest.first(kFrameHead), cipher});
            if (!SameMac(mac, rest.subspan(kFrameHead + length, kMacSize)) ||
                rest[kFrameHead + length + kMacSize] != kEndMark) {
                // The MAC failed, so the number only serves to word the message. Where record 3
                // belongs, a frame numbered 1 is reported as repeated or out of order, and one
                // numbered 5 as records missing before it.
                if (number < reading_.count) {
                    throw Damaged(at, "record " + std::to_string(number) +
                                          " is repeated or out of its order where record " +
                                          std::to_string(reading_.count) + " belongs");
                }
                if (number > reading_.count) {
                    throw Damaged(at, "records are missing before record " +
                                          std::to_string(number) + ", where record " +
                                          std::to_string(reading_.count) + " belongs");
                }
                throw Damaged(at, "record " + std::to_string(number) +
                                      " fails its check: it is not the one written there");
            }
            // Here the MAC holds, so the frame was written with this number, yet it is not the
            // next one.
            if (number != reading_.count) {
                throw Damaged(at, "record " + std::to_string(number) + " stands where record " +
                                      std::to_string(reading_.count) + " belongs");
            }
            // The records the full file holds already are checked, not applied.
            if (number >= first) {
                Keep(at, cipher);
            }
            // Moved on for the records passed over too: the next frame chains to this MAC whether
            // or not this record was kept.
            reading_.chain = mac;
            ++reading_.count;
            at = frameEnd;
            reading_.end = at;
        }
        // After a torn tail the file still holds the unfinished bytes behind `end`, so it has to
        // be written anew before anything is appended.
        reading_.rewrite = reading_.rewrite || reading_.tornTail;
    }

    // The forms before: records with a checksum of their own, read once with
    // the rules of their time and written anew in this form.
    void ReadSecondForm() {
        if (bytes_.size() < kOldHeadSize) {
            throw Damaged(0, "it is not a journal");
        }
        // The full file's key is passed, as this form's key check is not made with the derived
        // one.
        const auto own = ParseSecondFormSlot(bytes_.subspan(kMagicSize, kOldSlotSize), key_);
        if (!own) {
            throw Damaged(0, "its head fails its checksum");
        }
        const auto next =
            ParseSecondFormSlot(bytes_.subspan(kMagicSize + kOldSlotSize, kOldSlotSize), key_);
        const Slot& continued = Continued(*own, next);
        if (!continued.keyHolds) {
            throw Damaged(0, "it was written with another key than its full file's");
        }
        ReadOldFrames(kOldHeadSize, continued.first);
    }

    void ReadFirstForm() {
        const std::size_t fixed = kMagicSize + 4;
        // The smallest head, with an empty tag; this much is needed before the tag's size may be
        // read.
        if (bytes_.size() < fixed + 2 * kMacSize) {
            throw Damaged(0, "it is not a journal");
        }
        // This head has no fixed size, as the tag takes only the bytes it has. With an 8-byte
        // magic and a 32-byte tag, the key check ends at 8 + 4 + 32 + 32 = 76, the checksum at
        // 108, and the records begin there.
        const std::size_t tagSize = GetLittleEndian<std::uint32_t>(bytes_.data() + kMagicSize);
        if (tagSize > kMaxTag || bytes_.size() < fixed + tagSize + 2 * kMacSize) {
            throw Damaged(0, "its head is not one");
        }
        const std::span<const std::uint8_t> head = bytes_.first(fixed + tagSize + kMacSize);
        if (!SameMac(Sha256Of(head), bytes_.subspan(head.size(), kMacSize))) {
            throw Damaged(0, "its head fails its checksum");
        }
        Slot own;
        own.tag.assign(head.begin() + fixed, head.begin() + fixed + tagSize);
        own.keyHolds = SameMac(TagCheck(key_, own.tag), head.last(kMacSize));
        // Called for its refusal alone: with no second slot it returns `own` or raises.
        Continued(own, std::nullopt);
        if (!own.keyHolds) {
            throw Damaged(0, "it was written with another key than its full file's");
        }
        // One slot means one full file, which lacks every record, so they are read from 0.
        ReadOldFrames(head.size() + kMacSize, 0);
    }

    // Reads the frames of both earlier forms. They carry no number, so a record's place in the
    // file is its number, compared with `first` to pass over what the full file holds.
    void ReadOldFrames(std::size_t at, std::uint64_t first) {
        reading_.earlierForm = true;
        reading_.rewrite = true;
        const std::size_t written = WrittenEnd(bytes_);
        std::uint64_t index = 0;
        while (at < written) {
            const std::span<const std::uint8_t> rest = bytes_.subspan(at);
            if (rest.size() < 8) {
                reading_.tornTail = true;
                break;
            }
            const std::uint32_t length = GetLittleEndian<std::uint32_t>(rest.data());
            if ((length ^ GetLittleEndian<std::uint32_t>(rest.data() + 4)) != 0xFFFFFFFFu) {
                if (written <= at + kOldFrameHead) {
                    reading_.tornTail = true;
                    break;
                }
                throw Damaged(at, "a record's length is not one");
            }
            if (length > kMaxRecord + 2 * kMacSize) {
                throw Damaged(at, "a record is longer than any");
            }
            if (rest.size() < kOldFrameHead + length) {
                reading_.tornTail = true;
                break;
            }
            const std::span<const std::uint8_t> cipher = rest.subspan(kOldFrameHead, length);
            if (!SameMac(Sha256Of(rest.first(8), cipher), rest.subspan(8, kMacSize))) {
                // Without an end mark, a failed record with nothing written after it counts as
                // torn; one with written bytes after it is damage.
                if (written <= at + kOldFrameHead + length) {
                    reading_.tornTail = true;
                    break;
                }
                throw Damaged(at, "a record fails its checksum");
            }
            if (index >= first) {
                Keep(at, cipher);
            }
            ++index;
            at += kOldFrameHead + length;
            reading_.end = at;
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::span<const std::uint8_t> tag_;
    const TKey256& key_;
    const std::string& name_;
    Reading reading_;
};

}  // namespace

// HKDF with SHA-256, without a salt: the same store key gives the same journal key each time, so
// it need not be stored. It serves for the MACs; the records are enciphered with the store key
// itself.
TKey256 JournalKey(const TKey256& storeKey) {
    TKey256 derived;
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
    std::size_t size = derived.size();
    if (context == nullptr || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_key(context.get(), storeKey.data(),
                                   static_cast<int>(storeKey.size())) != 1 ||
        EVP_PKEY_CTX_add1_hkdf_info(context.get(),
                                    reinterpret_cast<const unsigned char*>(kKeyInfo.data()),
                                    static_cast<int>(kKeyInfo.size())) != 1 ||
        EVP_PKEY_derive(context.get(), derived.data(), &size) != 1 || size != derived.size()) {
        throw Exception("HKDF-SHA-256 is not available.");
    }
    return derived;
}

// The span's fixed extent makes the caller supply exactly the magic's bytes, so no size is tested
// here.
bool IsCurrentMagic(std::span<const std::uint8_t, kMagicSize> magic) noexcept {
    return std::equal(magic.begin(), magic.end(), kMagic.begin());
}

// Builds a slot for the full file tagged `tag`, where `first` is the number of the first record
// that file lacks, or kHoldsAll when it lacks none. It raises for a tag too long or when no random
// bytes are to be had.
SlotBytes MakeSlot(std::span<const std::uint8_t> tag, std::uint64_t first,
                   const TKey256& journalKey) {
    if (tag.size() > kMaxTag) {
        throw Exception("A journal's tag may have " + std::to_string(kMaxTag) + " bytes at most.");
    }
    SlotBytes slot;
    std::uint8_t* const bytes = slot.bytes.data();
    PutLittleEndian<std::uint32_t>(bytes, static_cast<std::uint32_t>(tag.size()));
    std::copy(tag.begin(), tag.end(), bytes + 4);
    // Behind the whole tag field, however short the tag is, as ParseSlotStart expects it.
    std::uint8_t* at = bytes + 4 + kMaxTag;
    PutLittleEndian<std::uint64_t>(at, first);
    PutLittleEndian<std::uint64_t>(at + 8, static_cast<std::uint64_t>(std::time(nullptr)));
    // Two journals of one file never share a chain.
    if (RAND_bytes(at + 16, static_cast<int>(kNonceSize)) != 1) {
        throw Exception("The random generator failed.");
    }
    const std::span<const std::uint8_t> macked(bytes, kSlotSize - 2 * kMacSize);
    slot.mac = HmacOf(journalKey, {std::span(kMagic), macked});
    std::copy(slot.mac.begin(), slot.mac.end(), bytes + macked.size());
    // Made last, because it covers the MAC just copied in.
    const Mac digest = Sha256Of(std::span(bytes, kSlotSize - kMacSize));
    std::copy(digest.begin(), digest.end(), bytes + kSlotSize - kMacSize);
    return slot;
}

// Builds a whole head with its first slot filled in. `chain` receives that slot's MAC, which
// AppendFrame needs as `previous` for record 0. The second slot stays zeros, which read back as no
// slot.
std::vector<std::uint8_t> HeadBytes(std::span<const std::uint8_t> tag, const TKey256& journalKey,
                                    Mac& chain) {
    std::vector<std::uint8_t> head(kHeadSize, 0);
    std::copy(kMagic.begin(), kMagic.end(), head.begin());
    const SlotBytes slot = MakeSlot(tag, 0, journalKey);
    std::copy(slot.bytes.begin(), slot.bytes.end(), head.begin() + kMagicSize);
    chain = slot.mac;
    return head;
}

// Appends one frame to `out` and leaves what is there already. The caller passes the returned MAC
// as `previous` for the next frame and raises the number by one; a slip in either makes ReadFrames
// stop there with damage. The cipher text must stay within the length ReadFrames accepts.
Mac AppendFrame(std::vector<std::uint8_t>& out, std::uint64_t number,
                std::span<const std::uint8_t> cipher, const Mac& previous,
                const TKey256& journalKey) {
    std::array<std::uint8_t, kFrameHead> head{};
    const auto length = static_cast<std::uint32_t>(cipher.size());
    PutLittleEndian<std::uint64_t>(head.data(), number);
    PutLittleEndian<std::uint32_t>(head.data() + 8, length);
    PutLittleEndian<std::uint32_t>(head.data() + 12, ~length);
    const Mac mac = HmacOf(journalKey, {std::span(previous), std::span(head), cipher});
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), cipher.begin(), cipher.end());
    out.insert(out.end(), mac.begin(), mac.end());
    // Stands last in the frame, so that whatever was cut off before it leaves the mark missing.
    out.push_back(kEndMark);
    return mac;
}

// Takes the full file's key, not the journal key. AppendFrame's MAC is then made over the result,
// so a reader can check a frame without deciphering it.
std::vector<std::uint8_t> Encipher(std::span<const std::uint8_t> record, const TKey256& key) {
    MemoryStream plain(record);
    MemoryStream cipher;
    CryptStreamCBC(plain, cipher, key.span(), true);
    const std::span<const std::uint8_t> text = cipher.Bytes();
    return {text.begin(), text.end()};
}

// Finds the cipher texts in a run of frames by their lengths alone, checking no MAC, so it is
// meant for frames that start at the first byte and are known to be whole. The spans point into
// `frames` and hold only as long as that buffer does.
std::vector<std::span<const std::uint8_t>> FrameCiphers(std::span<const std::uint8_t> frames) {
    std::vector<std::span<const std::uint8_t>> ciphers;
    for (std::size_t at = 0; at + kFrameHead <= frames.size();) {
        const std::uint32_t length = GetLittleEndian<std::uint32_t>(frames.data() + at + 8);
        // Compared with what remains behind the frame's head, which the loop's condition keeps
        // from falling below zero.
        if (frames.size() - at - kFrameHead < std::size_t{length} + kFrameTail) {
            throw Exception("A journal's frames are cut short.");
        }
        ciphers.push_back(frames.subspan(at + kFrameHead, length));
        at += kFrameHead + length + kFrameTail;
    }
    return ciphers;
}

// Raises EJournalDamaged or EJournalOfOtherFile as the Reader finds; a torn last record is no
// error but is marked in the result. `name` is used in messages only.
Reading ReadJournal(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> tag,
                    const TKey256& key, const std::string& name) {
    return Reader(bytes, tag, key, name).Read();
}

}  // namespace cv::journal_format
