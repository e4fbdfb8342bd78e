#pragma once
#include <core/error.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zv {

// HOME, else USERPROFILE, else HOMEDRIVE + HOMEPATH.
std::optional<std::filesystem::path> find_home_dir();
// The same, or "HOME unavailable".
Result<std::filesystem::path> home_dir();
// The dot-folder `.kelvra` inside the home folder (not created here).
Result<std::filesystem::path> dot_dir();
// The dot-folder, made 0700 when missing, and tightened to 0700 when it is the user's own folder
// and open to others: it holds the app's keys, sessions and journals. A symbolic link is left as
// it is.
Result<std::filesystem::path> ensure_dot_dir();
// The application data folder of one identifier: APPDATA/<id> where APPDATA is set,
// else $XDG_DATA_HOME/<id>, else ~/.local/share/<id>.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// The folders shipped files are taken from: the executable's, and the build's bin folder beside
// it. Confined commands find them read-only.
std::vector<std::filesystem::path> shipped_folders();
// A file shipped beside the executable (a helper program, a module): next to it, or, for the
// build's test executables, in the build's bin folder. None when neither exists.
std::optional<std::filesystem::path> shipped_file_path(std::string_view name);

// A program to start: `name` itself when it holds a slash, else the first executable file of that
// name in PATH's absolute entries (empty and relative entries skipped). None when there is none.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

// Wall-clock milliseconds since the Unix epoch, 0 before it.
uint64_t now_unix_ms();

// Names the calling thread; the kernel keeps 15 bytes, so longer names are cut there.
void set_current_thread_name(std::string_view name);

} // namespace zv
