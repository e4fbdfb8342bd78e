#pragma once
// The user's custom reply sound, served from the page's own origin so the web view may play it.
#include <shell/assets.hpp>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zv::shell {
struct FileDialog;
}

namespace zv::media {

inline constexpr char const* k_reply_sound_route = "/__reply-sound";
// The title of the settings' file dialog for the sound: a file picked there is the user's choice.
inline constexpr std::string_view k_reply_sound_dialog_title = "Choisir un son de fin de réponse";

// The record of the pick, beside the app's own state in a folder the page cannot write.
std::filesystem::path reply_sound_pick_file(std::filesystem::path const& app_data_dir);

// Records `picked` as the reply sound the user chose in its dialog.
Result<void> record_reply_sound_pick(std::filesystem::path const& app_data_dir, std::string const& picked);
// The recorded pick; none before any.
std::optional<std::filesystem::path> picked_reply_sound(std::filesystem::path const& app_data_dir);

// A sound chosen before picks were recorded keeps playing: at the first start without a record,
// the path the settings hold is taken as picked, once (the page has not run yet). Afterwards only
// the dialog records a pick.
void adopt_stored_reply_sound(std::filesystem::path const& app_data_dir);

// The audio type the bytes themselves show (WAV, MP3, Ogg, FLAC, AAC, MP4 audio); none otherwise.
std::optional<std::string_view> sniff_audio_type(std::string_view bytes);

// The sound served: the settings' `zentrova.replySound.path` only when it is the recorded pick,
// a regular file outside `private_dirs` (the app's own data) whose opened bytes are audio. What is
// judged is the descriptor opened and the bytes read from it, which are then served.
Result<shell::AssetResponse> read_reply_sound(std::filesystem::path const& app_data_dir,
    std::vector<std::filesystem::path> const& private_dirs);

// Serves the sound at `k_reply_sound_route` for the application's data folder and records the
// picks of its dialog.
void install_reply_sound_route(std::filesystem::path const& app_data_dir);

} // namespace zv::media
