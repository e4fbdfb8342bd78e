#include <media/reply_sound.hpp>

#include <services/services.hpp>

#include <core/fs.hpp>
#include <core/paths.hpp>
#include <shell/host.hpp>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <system_error>

namespace zv::media {

namespace {

constexpr char const* k_path_key = "zentrova.replySound.path";
// A reply sound is a short clip: a bound on what one request reads into memory.
constexpr off_t k_max_sound_bytes = 16 * 1024 * 1024;

bool is_within(std::filesystem::path const& path, std::filesystem::path const& dir)
{
    auto rel = path.lexically_relative(dir);
    return !rel.empty() && *rel.begin() != "..";
}

// The trimmed path the page's settings hold; empty when none.
std::string stored_sound_path(std::filesystem::path const& app_data_dir)
{
    auto text = fs::read_file(app_data_dir / "settings.json");
    if (!text)
        return {};
    auto settings = nlohmann::json::parse(*text, nullptr, false);
    if (!settings.is_object() || !settings.contains(k_path_key) || !settings[k_path_key].is_string())
        return {};
    auto path = settings[k_path_key].get<std::string>();
    auto const first = path.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return path.substr(first, path.find_last_not_of(" \t\r\n") - first + 1);
}

Result<void> write_pick(std::filesystem::path const& app_data_dir, nlohmann::json const& path)
{
    auto file = reply_sound_pick_file(app_data_dir);
    TRY(fs::create_dirs(file.parent_path(), 0700));
    return fs::atomic_write(file, nlohmann::json { { "path", path } }.dump(), 0600);
}

Result<std::string> read_all(int fd, size_t size)
{
    std::string bytes(size, '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return make_error("son personnalisé illisible");
        if (n == 0)
            break; // shorter than it was: what was read is what is judged and served
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

} // namespace

std::filesystem::path reply_sound_pick_file(std::filesystem::path const& app_data_dir)
{
    return app_data_dir / std::string(services::k_file_picks_folder) / "reply-sound.json";
}

Result<void> record_reply_sound_pick(std::filesystem::path const& app_data_dir, std::string const& picked)
{
    return write_pick(app_data_dir, picked);
}

std::optional<std::filesystem::path> picked_reply_sound(std::filesystem::path const& app_data_dir)
{
    auto text = fs::read_file(reply_sound_pick_file(app_data_dir));
    if (!text)
        return std::nullopt;
    auto record = nlohmann::json::parse(*text, nullptr, false);
    if (!record.is_object() || !record.contains("path") || !record["path"].is_string())
        return std::nullopt;
    return std::filesystem::path(record["path"].get<std::string>());
}

void adopt_stored_reply_sound(std::filesystem::path const& app_data_dir)
{
    std::error_code ec;
    if (std::filesystem::exists(reply_sound_pick_file(app_data_dir), ec) || ec)
        return;
    auto stored = stored_sound_path(app_data_dir);
    // An empty record still marks the adoption as done.
    if (auto written = write_pick(app_data_dir, stored.empty() ? nlohmann::json(nullptr) : nlohmann::json(stored)); !written)
        spdlog::warn("[replySound] choix du son non enregistré : {}", written.error().message);
}

std::optional<std::string_view> sniff_audio_type(std::string_view b)
{
    auto at = [&](size_t offset, std::string_view magic) { return b.size() >= offset + magic.size() && b.substr(offset, magic.size()) == magic; };
    auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    if (at(0, "RIFF") && at(8, "WAVE"))
        return "audio/wav";
    if (at(0, "fLaC"))
        return "audio/flac";
    if (at(0, "OggS"))
        return "audio/ogg";
    if (at(0, "ID3"))
        return "audio/mpeg";
    if (at(4, "ftyp")) {
        constexpr std::array k_audio_brands { "M4A ", "M4B ", "M4P ", "mp41", "mp42", "isom", "iso2", "dash" };
        for (std::string_view brand : k_audio_brands)
            if (at(8, brand))
                return "audio/mp4";
        return std::nullopt;
    }
    // A frame header without a tag: MPEG audio names a layer, ADTS (AAC) leaves it zero.
    if (b.size() >= 4 && byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0) {
        if ((byte(1) & 0xF6) == 0xF0)
            return "audio/aac";
        if ((byte(1) & 0x06) != 0 && (byte(1) & 0x18) != 0x08 && (byte(2) & 0xF0) != 0xF0)
            return "audio/mpeg";
    }
    return std::nullopt;
}

Result<shell::AssetResponse> read_reply_sound(
    std::filesystem::path const& app_data_dir, std::vector<std::filesystem::path> const& private_dirs)
{
    auto stored = stored_sound_path(app_data_dir);
    if (stored.empty())
        return make_error("aucun son personnalisé");
    // Only the file the user picked in the dialog: a path the page wrote there is no choice.
    auto picked = picked_reply_sound(app_data_dir);
    if (!picked || *picked != std::filesystem::path(stored) || !picked->is_absolute())
        return make_error("son personnalisé refusé : pas choisi dans le dialogue");

    fs::UniqueFd file(::open(picked->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0)
        return make_error("son personnalisé illisible");
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > k_max_sound_bytes)
        return make_error("son personnalisé refusé : pas un fichier audio");
    // The opened file's real place, not the name asked: the app's own data is never served.
    std::error_code ec;
    auto real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.get()), ec);
    if (ec)
        return make_error("son personnalisé illisible");
    for (auto const& dir : private_dirs) {
        auto canonical = std::filesystem::weakly_canonical(dir, ec);
        if (is_within(real, ec ? dir : canonical))
            return make_error("son personnalisé refusé : fichier de l'application");
    }
    auto bytes = TRY(read_all(file.get(), static_cast<size_t>(st.st_size)));
    auto type = sniff_audio_type(bytes);
    if (!type)
        return make_error("son personnalisé refusé : pas un fichier audio");
    return shell::AssetResponse { std::string(k_reply_sound_route), std::move(bytes), std::string(*type), std::nullopt };
}

void install_reply_sound_route(std::filesystem::path const& app_data_dir)
{
    adopt_stored_reply_sound(app_data_dir);
    services::set_file_pick_observer([app_data_dir](shell::FileDialog const& dialog, std::vector<std::string> const& paths) {
        if (dialog.title != k_reply_sound_dialog_title || dialog.directory || paths.size() != 1)
            return;
        if (auto recorded = record_reply_sound_pick(app_data_dir, paths.front()); !recorded)
            spdlog::warn("[replySound] choix du son non enregistré : {}", recorded.error().message);
    });
    shell::set_local_file_route(k_reply_sound_route, [app_data_dir] {
        std::vector<std::filesystem::path> private_dirs { app_data_dir };
        if (auto dot = dot_dir())
            private_dirs.push_back(*dot);
        return read_reply_sound(app_data_dir, private_dirs);
    });
}

} // namespace zv::media
