#pragma once
// Files that must never be left half-written: the content goes to a new
// temporary file in the target's folder, is flushed to the disk and then
// renamed over the target, and the folder is flushed. On any failure the
// temporary file is removed and the target keeps its old content.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "platform/stream.h"

namespace cv {

// Writes the content; the file gets exactly the given permission bits.
void SafeWriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> content,
                   unsigned mode = 0600);
// The writer fills the stream (positioned at 0 of an empty file); anything it
// raises is passed on after the temporary file is removed.
void SafeWriteFile(const std::filesystem::path& path, const std::function<void(Stream&)>& writer,
                   unsigned mode = 0600);
// The same for a writer that may sync (FileStream::Sync) as it goes, so that
// the sync before the rename finds little left to write. Either way the
// file is synced every megabyte written, so that a large file never stands
// before the disk whole while smaller syncs wait behind it.
void SafeWriteFileInParts(const std::filesystem::path& path,
                          const std::function<void(FileStream&)>& writer, unsigned mode = 0600);

// Frees the blocks of a file whose last name is gone (replaced or removed),
// held open by `file`, a megabyte at a time, when nothing else holds it
// open; its close then frees little. On a disk that discards what is freed,
// tens of megabytes freed at once hold every other write to that disk up for
// as long, a journal append's sync among them. Held open elsewhere (a reader
// of the old content would find it cut short), still named, or small, it is
// left whole, for the last close to free.
void FreeUnlinkedInParts(const FileStream& file) noexcept;

// For tests of what a full or read-only disk does: a function asked before
// every safe write; an errno value it returns fails that write as the disk
// would (no temporary file is left), 0 lets it pass. Null: no such check.
using SafeWriteFault = int (*)(const std::filesystem::path& target) noexcept;
void SetSafeWriteFault(SafeWriteFault fault) noexcept;
// The errno value the function set fails a write of the target with; 0 when
// none is set or it lets the write pass. For writes other than safe ones
// (appends) that a test's full disk must reach too.
int SafeWriteFaultFor(const std::filesystem::path& target) noexcept;
// For tests of a kill between a file's content and its taking the target's
// place: a function asked once the content is written, before the rename,
// which may fail the write as SetSafeWriteFault's does. Null: none.
void SetSafeWritePlaceHook(SafeWriteFault hook) noexcept;

// Flushes the folder's entries, so that renames and new files in it are
// durable. File systems that cannot flush a folder are taken as they are.
void SyncFolder(const std::filesystem::path& folder);

// Whether a file name is that of the temporary file of a safe write in
// progress (or one left behind by a crash).
bool IsSafeWriteTempName(std::string_view fileName) noexcept;

// Whether a file name is that of the journal beside a store's file
// ("<file>.journal"): part of that store, never a file of its own.
bool IsStoreJournalName(std::string_view fileName) noexcept;

// Creates the folder and any missing parents with the given permission bits
// (less the process's umask); folders that exist are left as they are. Raises
// EOSError when a part of the path exists but is not a folder.
void EnsureDirectory(const std::filesystem::path& path, unsigned mode = 0700);

}  // namespace cv
