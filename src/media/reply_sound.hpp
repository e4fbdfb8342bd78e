#pragma once
// The user's custom reply sound, served from the page's own origin so the web view may play it.
#include <shell/assets.hpp>

#include <filesystem>
#include <vector>

namespace zv::media {

inline constexpr char const* k_reply_sound_route = "/__reply-sound";

// The audio file the settings name (`zentrova.replySound.path` in `settings_file`): a regular
// file with an audio extension, outside `private_dirs` (the app's own data), read from the one
// descriptor that was checked. Anything else answers an error and serves nothing.
Result<shell::AssetResponse> read_reply_sound(
    std::filesystem::path const& settings_file, std::vector<std::filesystem::path> const& private_dirs);

// Serves the sound at `k_reply_sound_route` for the application's data folder.
void install_reply_sound_route(std::filesystem::path const& app_data_dir);

} // namespace zv::media
