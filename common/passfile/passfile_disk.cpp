// Removing documents that no entry names, from a zip container or a database
// folder, and the diagnostic dump of a database.

#include <zip.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/passfile/passfile.h"
#include "common/passfile/passfile_walk.h"
#include "platform/exceptions.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "platform/text.h"

namespace cv {

namespace fs = std::filesystem;
using passfile_detail::WalkItems;

namespace {

constexpr std::string_view kDatabaseFileName = "_database.crvf";
constexpr std::string_view kOfflineMarker = ".offline";
constexpr std::string_view kLineEnd = "\r\n";

// The stored names of the documents of Passwords and TrashCan, upper-cased.
std::unordered_set<std::string> DocumentNames(const TInfo2Items& passwords,
                                              const TInfo2Items& trash) {
    std::unordered_set<std::string> names;
    for (const TInfo2Items* items : {&passwords, &trash}) {
        WalkItems(*items, [&names](const TInfo2Item& item) {
            if (!item.IsGroup && item.InfoClass() == icDocument) {
                // Callers must upper-case a file name the same way before looking it up;
                // "Scan.pdf" and "SCAN.PDF" then count as one document.
                names.insert(UpperCaseAscii(item.GetDocumentNameInDB()));
            }
        });
    }
    return names;
}

// Goes by the first two bytes, not the extension. A file that cannot be opened or is shorter than
// two bytes fails the read and counts as no zip.
bool IsZipFile(const fs::path& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    char magic[2] = {};
    return file.read(magic, sizeof magic) && magic[0] == 'P' && magic[1] == 'K';
}

// Discarding closes the archive without writing its pending changes, so an exception after some
// deletions leaves the zip file as it was.
struct ZipDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

[[noreturn]] void RaiseZipError(const fs::path& fileName, const std::string& reason) {
    throw Exception("Cannot update the zip file \"" + fileName.string() + "\": " + reason);
}

// Characters of a UTF-8 text (bytes that do not continue a sequence).
std::size_t CharCount(std::string_view text) noexcept {
    // The two top bits of a continuing byte are 10. "é" is C3 A9: C3 masks to C0 and is counted,
    // A9 masks to 80 and is not, which gives 1.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

void Line(std::string& out, std::string_view text) {
    out += text;
    out += kLineEnd;
}

void Measure(std::string& out, std::string_view name, std::size_t value) {
    out += name;
    out += ": ";
    Line(out, std::to_string(value));
}

// Declared ahead because DumpItem and DumpItems call each other to descend into subitems and
// history.
void DumpItems(std::string& out, const TInfo2Items& items);

// Writes fingerprints, the type number, counts and lengths, but not the texts of the fields
// measured. A group ends after its subitems; the other measures are for plain entries.
void DumpItem(std::string& out, const TInfo2Item& item) {
    if (item.IsGroup) {
        Line(out, "group:" + item.FingerPrint);
        Measure(out, "comment", CharCount(item.Comment));
        Measure(out, "subitems", item.SubItems().Count());
        DumpItems(out, item.SubItems());
        return;
    }
    Line(out, "item:" + item.FingerPrint);
    out += "type:" + std::to_string(static_cast<int>(item.InfoClass()));
    Measure(out, "subitems", item.SubItems().Count());
    Measure(out, "comment", CharCount(item.Comment));
    Measure(out, "url", CharCount(item.URL));
    Measure(out, "urls", item.URLs().size());
    Measure(out, "webform", CharCount(item.WebFormData));
    Measure(out, "category", CharCount(item.Category));
    Measure(out, "template", CharCount(item.Template));
    for (const TCrwField& field : item.Fields()) {
        out += "field:" + std::to_string(CharCount(field.name)) + "-" +
               std::to_string(CharCount(field.Value));
    }
    for (const TAttachment& attachment : item.Attachments()) {
        out += "attachment:" + std::to_string(attachment.Data().Size());
    }
    if (item.HistoryItems().Count() > 0) {
        out += kLineEnd;
        Line(out, "history");
        DumpItems(out, item.HistoryItems());
    }
    out += kLineEnd;
}

void DumpItems(std::string& out, const TInfo2Items& items) {
    for (const TInfo2Item& item : items) {
        // Caught for each item, so one that fails leaves what it had already written and the next
        // ones still follow. A failure in a nested item is caught at its own level, and its parent
        // goes on.
        try {
            DumpItem(out, item);
        } catch (const std::exception& e) {
            // The failing item may have stopped in the middle of a line.
            out += kLineEnd;
            Line(out, std::string("exception:") + e.what());
        }
    }
}

}  // namespace

// Deletes from the zip container what no document entry names. It first gathers the stale entries,
// then marks them deleted, and the file changes only when zip_close succeeds. A missing file or
// one that is no zip is left alone without an error.
void TPassFile::ValidateDatabase(const fs::path& fileName) const {
    std::error_code ec;
    if (!fs::is_regular_file(fileName, ec) || !IsZipFile(fileName)) {
        return;
    }
    int code = 0;
    // Flags of 0 open an existing archive and do not create one. On failure there is no archive to
    // ask for the reason, only the code.
    ZipHandle archive(zip_open(fileName.c_str(), 0, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        // Copied into a string because zip_error_fini frees the text that zip_error_strerror
        // returned.
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        RaiseZipError(fileName, reason);
    }
    const std::unordered_set<std::string> documents = DocumentNames(FPasswords, FTrashCan);
    std::vector<std::pair<std::string, zip_uint64_t>> stale;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(archive.get(), index, 0);
        if (name == nullptr) {
            RaiseZipError(fileName, zip_strerror(archive.get()));
        }
        // The database itself and the offline marker belong to the container though no entry names
        // them.
        if (SameText(name, kDatabaseFileName) || SameText(name, kOfflineMarker) ||
            documents.contains(UpperCaseAscii(name))) {
            continue;
        }
        stale.emplace_back(name, index);
    }
    // With nothing to delete, the handle discards the archive and the file is not rewritten.
    if (stale.empty()) {
        return;
    }
    // The order is by name, walked backwards below. Deleting does not shift the other indexes
    // before zip_close, so those gathered above stay valid in any order, and two entries of the
    // same name each go by their own index.
    std::stable_sort(stale.begin(), stale.end(), [](const auto& a, const auto& b) {
        return CompareText(a.first, b.first) < 0;
    });
    for (auto it = stale.rbegin(); it != stale.rend(); ++it) {
        if (zip_delete(archive.get(), it->second) != 0) {
            RaiseZipError(fileName, zip_strerror(archive.get()));
        }
    }
    // A failed zip_close does not free the archive: its error text can still be read, and the
    // handle then discards it.
    if (zip_close(archive.get()) != 0) {
        RaiseZipError(fileName, zip_strerror(archive.get()));
    }
    // A successful zip_close has already freed the archive, so the handle must let go of it or it
    // would be freed twice.
    static_cast<void>(archive.release());
}

// The counterpart for documents kept as separate files. It compares file names only and does not
// enter subfolders.
void TPassFile::ValidateDatabaseOnDisk(const fs::path& folder) const {
    // A copy prepared for one user, or pruned to what he may use, lacks
    // entries whose documents are still in use.
    if (AccessPolicy || FPruned) {
        return;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return;
    }
    const std::unordered_set<std::string> documents = DocumentNames(FPasswords, FTrashCan);
    std::vector<fs::path> stale;
    // An error while listing ends the loop without raising, and the files gathered until then are
    // still handled.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) {
            continue;
        }
        const std::string name = it->path().filename().string();
        // A save in progress writes its temporary file into this folder.
        if (SameText(name, kDatabaseFileName) || IsSafeWriteTempName(name) ||
            IsStoreJournalName(name) || documents.contains(UpperCaseAscii(name))) {
            continue;
        }
        stale.push_back(it->path());
    }
    // Removal waits until the listing is over, since it is unspecified whether a running directory
    // iterator notices files that disappear.
    for (const fs::path& path : stale) {
        std::error_code removeError;
        fs::remove(path, removeError);  // a file that cannot go stays
    }
}

// Builds the whole dump in memory and writes it in one go at the end. The file is opened first, so
// a path that cannot be created raises before any of that work.
void TPassFile::WriteDebug(const fs::path& fileName) const {
    FileStream file(fileName, FileStream::Mode::Create);
    std::string out;
    Line(out, "icons");
    try {
        for (const TIconItem& icon : FIconItems) {
            Line(out, "icon:" + std::to_string(icon.SmallData().Size()) + "-" +
                          std::to_string(icon.LargeData().Size()));
        }
    } catch (const std::exception& e) {
        out += kLineEnd;
        Line(out, std::string("exception:") + e.what());
    }
    out += kLineEnd;
    Line(out, "passwords");
    DumpItems(out, FPasswords);
    out += kLineEnd;
    Line(out, "trashcan");
    DumpItems(out, FTrashCan);
    out += kLineEnd;
    const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
        {"FCategories", &FCategories},  {"FSitesToIgnore", &FSitesToIgnore},
        {"FTemplates", &Templates},     {"FAccessDeny", &AccessDeny},
        {"FAccessAllow", &AccessAllow},
    };
    for (const auto& [name, lines] : lists) {
        // The number is the length in characters of the lines joined into one text, not the number
        // of lines. A joined text of 12 characters in the first list gives "FCategories12".
        Line(out, std::string(name) + std::to_string(CharCount(LinesToText(*lines))));
    }
    Line(out, "FGlobalFields" + std::to_string(FGlobalFields.Count()));
    file.WriteText(out);
}

}  // namespace cv
