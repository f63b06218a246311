#pragma once
// Where the program keeps and finds things on this machine.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace veltrun {

// The per-user application data directory for `identifier` (not created here):
//   Linux:   $XDG_DATA_HOME when set and absolute, else $HOME/.local/share (the home from
//            the password database when $HOME is unset or empty), joined with `identifier`;
//   Windows: the roaming application-data folder (FOLDERID_RoamingAppData) joined with it.
// Fails when no such base can be found.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

// The system temporary directory (not checked to exist):
//   POSIX: $TMPDIR when set and not empty, else "/tmp";
//   Windows: GetTempPath2W, or GetTempPathW where that is missing.
std::filesystem::path temp_dir();

// Where this user's private short-lived directory `name` goes (not created or checked here):
//   POSIX: $XDG_RUNTIME_DIR/name when XDG_RUNTIME_DIR is an absolute path naming a directory
//          that belongs to the current user, else temp_dir()/"name-<uid>", so that users
//          sharing one temporary directory never claim each other's name;
//   Windows: temp_dir()/name, the temporary directory being per-user already.
std::filesystem::path per_user_temp_dir(std::string_view name);

// The directory holding the running executable (Linux: from /proc/self/exe; Windows: from
// GetModuleFileNameW), where the program's shipped files lie.
std::expected<std::filesystem::path, std::string> resource_dir();

}  // namespace veltrun
