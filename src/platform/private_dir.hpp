#pragma once
// A directory that only the current user can enter, for files that hold secrets (a tunnel's
// ini file carries the user's token), and the files written into it.
//
//   auto dir = PrivateDir::open_or_create(per_user_temp_dir("veltrun-configs"));
//   if (!dir) return "创建配置目录失败: " + dir.error();
//   auto file = dir->write_file("abc.ini", text);   // the full path, or the error text
//
// POSIX: the directory gets mode 0700 and its files 0600. A symbolic link, something that is
// not a directory, or a directory that belongs to another user is never used, so nobody else
// can read the files or plant one for us to use. Where others may create names beside it (a
// shared temporary directory), such a stranger in its place may be there to keep us out: then
// a directory of ours beside it stands in, named like it with "-" and six random letters or
// digits, as mkdtemp makes them (so nobody can take the name first), and found again by later
// calls; elsewhere the stranger is refused. The directory is held open, and files are made
// relative to it without following links, so it cannot be swapped after the check.
// Windows: the same contract with an access list that grants only the current user and
// inherits nothing, put afresh on an existing directory or file (where that is not allowed,
// as for another user's, the system's error is the answer). A reparse point (symbolic link,
// junction) in place of either, or a device name that opens no disk file, is refused. The
// directory is held open without sharing delete, so it cannot be moved or removed while in
// use; its files are made by full path inside it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace veltrun {

class PrivateDir {
 public:
  // Creates `dir` (missing parents with the usual mode) or opens it when it exists. An
  // existing directory of ours whose mode lets others in is narrowed to owner-only. path()
  // tells which directory it is (POSIX: a stand-in, see above).
  static std::expected<PrivateDir, std::string> open_or_create(const std::filesystem::path& dir);

  PrivateDir(PrivateDir&& other) noexcept;
  PrivateDir& operator=(PrivateDir&& other) noexcept;
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  ~PrivateDir();

  const std::filesystem::path& path() const { return path_; }

  // Creates or truncates `name` directly inside the directory and writes exactly `content`.
  // `name` must be a plain file name (not empty, ".", "..", no separator, no NUL). A link, a
  // non-regular file or another user's file of that name is refused (and left as it is). A
  // write that fails part-way removes the file. Result: the full path.
  std::expected<std::filesystem::path, std::string> write_file(std::string_view name,
                                                               std::string_view content) const;

 private:
  PrivateDir(std::filesystem::path path, std::intptr_t native)
      : path_(std::move(path)), native_(native) {}

  static constexpr std::intptr_t invalid = -1;
  std::filesystem::path path_;
  std::intptr_t native_ = invalid;
};

}  // namespace veltrun
