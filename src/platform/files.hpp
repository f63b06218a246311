#pragma once
// Whole-file access for the program's data files. A file is read in one go, and its content
// is replaced so that a crash, a kill or a full disk leaves either the old or the new content
// behind, never a mix or an empty file. Every failure is the display text of the operating
// system's error (os_error_text), except the one named below.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace veltrun {

// The text of a write that the system stopped accepting before all bytes were written.
inline constexpr std::string_view kWriteZeroText = "failed to write whole buffer";

// Whether the metadata of `path` can be read (symbolic links followed). Any failure answers
// false, so callers can treat the file as missing without telling causes apart.
bool file_metadata_readable(const std::filesystem::path& path);

// The whole content of `path`, byte for byte.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Makes `path` hold exactly `content`. The new bytes go to a fresh temporary file in the same
// directory, which is flushed to disk and then renamed over `path`; the directory entry is
// flushed after that. Until the rename `path` keeps its old content (or stays absent); on
// every failure the temporary file is removed again. A `path` that exists but may not be
// written (read-only, a directory) is refused with the error an in-place write would give.
// A replaced file keeps the permission bits it had (Windows: its hidden, system and
// not-indexed attributes). The directory itself is never created.
// The temporary file is named ".<file name>.<16 hex digits>.tmp" and locked while the save
// runs (POSIX: flock; Windows: it is held open without sharing delete, and renamed through
// that handle).
std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path,
                                                       std::string_view content);

// Removes the temporary files that replace_file_contents left beside `path` when its process
// was killed mid-save. One that a save still holds, in this program or another copy of it,
// is left alone. Best effort: nothing is reported.
void remove_leftover_temp_files(const std::filesystem::path& path);

// Creates `dir` together with every missing parent; an existing directory is success.
std::expected<void, std::string> create_directory_tree(const std::filesystem::path& dir);

}  // namespace veltrun
