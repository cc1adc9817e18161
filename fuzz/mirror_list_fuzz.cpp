// Feeds arbitrary bytes to the mirror list's two readers: the list as an
// object stream (the whole list a peer sends) and one entry as JSON (the
// entry that names a pushed or requested file). What must hold: every name
// the list keeps has its type's shape and maps inside its root folder; a
// list read back from its own output writes the same bytes; an entry's JSON
// read back gives the same entry.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/model/sync_files.h"
#include "common/passfile/outside_json.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

const std::filesystem::path kProgramDir = "/srv/cv";
const std::filesystem::path kStorageDir = "/srv/cv/Storage";

bool Inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    const std::filesystem::path normal = path.lexically_normal();
    const std::filesystem::path relative = normal.lexically_relative(root);
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != "." &&
           normal.filename() != "..";
}

void CheckName(const cv::TSyncFileObject& item) {
    if (item.FType > cv::sftDatabaseFile) {
        return;
    }
    if (!cv::IsValidSyncName(item.FName, item.FType)) {
        __builtin_trap();
    }
    const std::filesystem::path path =
        cv::SyncNameToPath(item.FName, item.FType, kProgramDir, kStorageDir);
    const std::filesystem::path& root = item.FType == cv::sftConfigFile ? kProgramDir : kStorageDir;
    if (!Inside(path, root)) {
        __builtin_trap();
    }
}

std::string Save(cv::TSyncFileContainer& list) {
    cv::MemoryStream out;
    list.SaveToStream(out);
    const auto bytes = out.Bytes();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void CheckList(std::span<const std::uint8_t> bytes) {
    cv::TSyncFileContainer list(kProgramDir);
    cv::MemoryStream input(bytes);
    try {
        list.LoadFromStream(input);
    } catch (const cv::Exception&) {
        if (list.SyncFileObjects().Count() != 0) {
            // A refused list leaves the one before (here empty) as it was.
            __builtin_trap();
        }
        return;
    }
    for (std::size_t i = 0; i < list.SyncFileObjects().Count(); ++i) {
        CheckName(list.SyncFileObjects()[i]);
    }
    const std::string first = Save(list);
    cv::TSyncFileContainer again(kProgramDir);
    cv::MemoryStream saved{std::string_view(first)};
    again.LoadFromStream(saved);
    if (Save(again) != first) {
        __builtin_trap();
    }
}

void CheckEntry(std::string_view text) {
    cv::TSyncFileObject entry;
    try {
        entry.SetAsJSON(text);
    } catch (const cv::Exception&) {
        if (!entry.FName.empty() || entry.FModified != 0 || entry.FAction != 0 ||
            entry.FType != 0) {
            // A refused entry changes nothing.
            __builtin_trap();
        }
        return;
    }
    // Text that is no JSON object changes nothing: an entry without a name.
    if (!cv::ParseOutsideJson(text, cv::JsonFailure::Discard).is_object()) {
        if (!entry.FName.empty()) {
            __builtin_trap();
        }
        return;
    }
    CheckName(entry);
    const std::string json = entry.GetAsJSON();
    cv::TSyncFileObject again;
    again.SetAsJSON(json);
    if (again.FName != entry.FName || again.FAction != entry.FAction ||
        again.FType != entry.FType || again.GetAsJSON() != json) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckList({data, size});
    CheckEntry({reinterpret_cast<const char*>(data), size});
    return 0;
}
