#pragma once
// The database the load benchmarks use, made the same way for every size:
// 50 entries per folder, each entry with user name, protected password, URL,
// notes, tags and three custom fields, and an attachment of 8 KiB on every
// tenth entry. The file is enciphered with AES-CBC after deflating, under a
// key derived with PBKDF2 at 4096 iterations. bench/keepassxc_peer.py builds
// the peer's database with the same shape; keep the two in step.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/passfile/kdf.h"
#include "common/passfile/passfile.h"

namespace cv::bench {

inline constexpr std::string_view kPassword = "correct horse battery staple";
inline constexpr int kEntriesPerFolder = 50;
inline constexpr int kAttachmentEvery = 10;
inline constexpr std::size_t kAttachmentSize = 8 * 1024;

// The values of an entry of the benchmark's shape, the number in its texts
// and the password and field values drawn from next; the caller names it.
template <class Next>
void FillEntry(TInfo2Item& e, std::uint32_t number, Next&& next) {
    const std::string n = std::to_string(number);
    e.SetLogin("user" + n + "@example.com");
    e.SetPass("P@ss-" + std::to_string(next()) + "-" + std::to_string(next()));
    e.SetURL("https://site" + std::to_string(number % 997) + ".example.com/login");
    e.SetComment("Account " + n + " kept for the benchmark.");
    e.Tags = "bench";
    for (const char* name : {"Account number", "Security question", "PIN"}) {
        TCrwField& field = e.Fields().Add();
        field.name = name;
        field.SetValue(std::to_string(next()));
    }
}

// Without attachments when asked.
inline std::unique_ptr<TPassFile> MakeDatabase(int entries, bool attachments = true) {
    auto db = std::make_unique<TPassFile>();
    db->FingerPrint = "0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0";
    db->KDFType = kdfPBKDF2;
    db->KDFIterations = 4096;
    db->EncType = etAES_CBC;
    db->Compressed = true;
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const int folders = (entries + kEntriesPerFolder - 1) / kEntriesPerFolder;
    for (int f = 0; f < folders; ++f) {
        TInfo2Item& folder = db->Passwords().Add();
        folder.IsGroup = true;
        folder.ID = "Folder " + std::to_string(f);
        for (int n = f * kEntriesPerFolder; n < std::min(entries, (f + 1) * kEntriesPerFolder);
             ++n) {
            TInfo2Item& e = folder.SubItems().Add();
            e.ID = "Entry " + std::to_string(n);
            FillEntry(e, static_cast<std::uint32_t>(n), next);
            if (attachments && n % kAttachmentEvery == 0) {
                std::string content;
                while (content.size() < kAttachmentSize) {
                    content += "line " + std::to_string(next()) + " of attachment " +
                               std::to_string(n) + "\n";
                }
                TAttachment& a = e.Attachments().Add();
                a.FileName = "file" + std::to_string(n) + ".txt";
                MemoryStream stream(content);
                a.LoadFromStream(stream);
            }
        }
    }
    return db;
}

inline TKey256 KeyOf(const TPassFile& db) {
    return DeriveFileKey(kPassword, nullptr, db.KDFType, db.FingerPrint, db.KDFIterations);
}

}  // namespace cv::bench
