// Writes the seeds of legacy_reader_fuzz into a folder:
//   enciphered_file  the byte 0, then a whole legacy file under the key
//                    0, 1, ..., 31 (the key the fuzz target reads with);
//   plain_payload    the byte 1, the prefix length (16-bit little-endian),
//                    the prefix, then the payload before enciphering.
// The database holds something in every collection the reader maps, so the
// fuzzer starts from inputs that reach deep into it.
//
// Usage: make_legacy_seeds FOLDER   (e.g. fuzz/seeds/legacy_reader_fuzz)
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/passfile/builtin_keys.h"
#include "common/passfile/cipher.h"
#include "common/passfile/legacy_reader.h"
#include "common/passfile/object_stream.h"
#include "common/passfile/passfile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

cv::TKey256 SeedKey() {
    std::array<std::uint8_t, 32> bytes{};
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return cv::TKey256(std::span<const std::uint8_t, 32>(bytes));
}

Bytes ToBytes(const cv::MemoryStream& stream) {
    return {stream.Bytes().begin(), stream.Bytes().end()};
}

void WriteShortText(cv::Stream& stream, std::string_view text) {
    const auto length = static_cast<std::uint8_t>(text.size());
    stream.WriteBuffer(std::span(&length, 1));
    stream.WriteText(text);
}

// Signature, the unused value and the header object.
Bytes Prefix() {
    cv::TPassFileHeader header;
    header.Template = "<USER><TAB><PASS><ENTER>";
    header.Hint = "the usual one";
    header.Comment = "Team vault, taken over";
    header.FingerPrint = "0F6A3E2C-1B4D-4E8F-9A7B-2C3D4E5F6A7B";
    cv::MemoryStream out;
    WriteShortText(out, "CRW File v.5.0");
    out.WriteUInt32(0);
    cv::WriteObjectStream(out, header);
    return ToBytes(out);
}

// The payload before enciphering: the 15-byte name, then the database.
Bytes Inner() {
    cv::TPassFile db;
    db.MaxHistory = 4;
    db.PolicyMinLength = 14;
    cv::TInfo2Item& group = db.Passwords().Add();
    group.ID = "Web";
    group.IsGroup = true;
    group.FingerPrint = "11111111-2222-4333-8444-555555555555";
    cv::TInfo2Item& entry = group.SubItems().Add();
    entry.ID = "Mail";
    entry.FingerPrint = "7D1C2B3A-4E5F-4061-8273-94A5B6C7D8E9";
    entry.SetLogin("alice");
    entry.SetPass("s3cret-\xC3\x84");
    cv::TCrwField& field = entry.Fields().Add();
    field.name = "PIN";
    field.SetValue("1234");
    cv::TTANItem& tan = entry.TANs().Add();
    tan.sNumber = "1";
    tan.SetValue("777111");
    cv::TAttachment& attachment = entry.Attachments().Add();
    attachment.FileName = "note.txt";
    cv::MemoryStream content("attached text");
    attachment.LoadFromStream(content);
    cv::TInfo2Item& older = entry.HistoryItems().Add();
    older.ID = "Mail";
    older.SetPass("old password");
    cv::TMPHistoryItem& master = db.MPHistoryItems().Add();
    master.Hash = cv::TMPHistoryItems::GetHash("former master");
    master.Created = 45000.5;

    cv::MemoryStream out;
    WriteShortText(out, "TPassFile v.10");
    cv::WriteObjectStream(out, db);
    return ToBytes(out);
}

// The prefix followed by the payload enciphered under the built-in key and
// then under the seed key, as a legacy writer stored it.
Bytes Assemble(const Bytes& prefix, const Bytes& inner) {
    cv::MemoryStream plain{std::span<const std::uint8_t>(inner)};
    cv::MemoryStream middle;
    cv::CryptStreamECB(plain, middle, cv::BuiltinKey().span(), true);
    middle.SetPosition(0);
    cv::MemoryStream out{std::span<const std::uint8_t>(prefix)};
    out.SetPosition(out.Size());
    cv::CryptStreamECB(middle, out, SeedKey().span(), true);
    return ToBytes(out);
}

void Save(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_legacy_seeds FOLDER\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        const Bytes prefix = Prefix();
        const Bytes inner = Inner();

        Bytes whole{0};
        const Bytes file = Assemble(prefix, inner);
        whole.insert(whole.end(), file.begin(), file.end());
        Save(folder / "enciphered_file", whole);

        Bytes plain{1, static_cast<std::uint8_t>(prefix.size()),
                    static_cast<std::uint8_t>(prefix.size() >> 8)};
        plain.insert(plain.end(), prefix.begin(), prefix.end());
        plain.insert(plain.end(), inner.begin(), inner.end());
        Save(folder / "plain_payload", plain);
    } catch (const std::exception& e) {
        std::cerr << "make_legacy_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
