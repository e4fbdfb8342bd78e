#include <media/reply_sound.hpp>

#include <core/fs.hpp>
#include <core/paths.hpp>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace zv::media {

namespace {

constexpr char const* k_path_key = "zentrova.replySound.path";
// A reply sound is a short clip: a bound on what one request reads into memory.
constexpr off_t k_max_sound_bytes = 16 * 1024 * 1024;

struct AudioType {
    std::string_view extension;
    std::string_view content_type;
};
constexpr std::array k_audio_types { AudioType { ".mp3", "audio/mpeg" }, AudioType { ".wav", "audio/wav" },
    AudioType { ".ogg", "audio/ogg" }, AudioType { ".m4a", "audio/mp4" }, AudioType { ".aac", "audio/aac" },
    AudioType { ".flac", "audio/flac" } };

std::optional<std::string_view> audio_type_of(std::filesystem::path const& path)
{
    auto ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (auto const& type : k_audio_types)
        if (type.extension == ext)
            return type.content_type;
    return std::nullopt;
}

bool is_within(std::filesystem::path const& path, std::filesystem::path const& dir)
{
    auto rel = path.lexically_relative(dir);
    return !rel.empty() && *rel.begin() != "..";
}

struct Descriptor {
    int fd { -1 };
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

Result<shell::AssetResponse> read_reply_sound(
    std::filesystem::path const& settings_file, std::vector<std::filesystem::path> const& private_dirs)
{
    auto text = TRY(fs::read_file(settings_file));
    auto settings = nlohmann::json::parse(text, nullptr, false);
    if (!settings.is_object() || !settings.contains(k_path_key) || !settings[k_path_key].is_string())
        return make_error("aucun son personnalisé");
    std::filesystem::path chosen = settings[k_path_key].get<std::string>();
    if (!chosen.is_absolute() || !audio_type_of(chosen))
        return make_error("son personnalisé refusé : pas un fichier audio");

    // The file is judged and read through one descriptor: its real name, not the one asked.
    Descriptor file { ::open(chosen.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) };
    if (file.fd < 0)
        return make_error("son personnalisé illisible");
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > k_max_sound_bytes)
        return make_error("son personnalisé refusé : pas un fichier audio");
    std::error_code ec;
    auto real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.fd), ec);
    if (ec)
        return make_error("son personnalisé illisible");
    auto type = audio_type_of(real);
    if (!type)
        return make_error("son personnalisé refusé : pas un fichier audio");
    for (auto const& dir : private_dirs) {
        auto canonical = std::filesystem::weakly_canonical(dir, ec);
        if (is_within(real, ec ? dir : canonical))
            return make_error("son personnalisé refusé : fichier de l'application");
    }

    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return make_error("son personnalisé illisible");
        done += static_cast<size_t>(n);
    }
    return shell::AssetResponse { std::string(k_reply_sound_route), std::move(bytes), std::string(*type), std::nullopt };
}

void install_reply_sound_route(std::filesystem::path const& app_data_dir)
{
    shell::set_local_file_route(k_reply_sound_route, [app_data_dir] {
        std::vector<std::filesystem::path> private_dirs { app_data_dir };
        if (auto dot = dot_dir())
            private_dirs.push_back(*dot);
        return read_reply_sound(app_data_dir / "settings.json", private_dirs);
    });
}

} // namespace zv::media
