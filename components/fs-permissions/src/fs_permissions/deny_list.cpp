#include <fs_permissions/deny_list.hpp>
#include <fs_permissions/path_text.hpp>

#include <core/paths.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zv::fs_permissions {

namespace {

    using namespace std::string_view_literals;

    // The user's secret locations in the home folder, lower case. The deny-list refuses them by
    // name wherever they lie; confined shell commands find them covered in the home folder.
    constexpr std::array k_home_secrets = {
        SecretLocation { ".ssh"sv, true },
        SecretLocation { ".aws"sv, true },
        SecretLocation { ".gpg"sv, true },
        SecretLocation { ".gnupg"sv, true },
        SecretLocation { ".kube"sv, true },
        SecretLocation { ".azure"sv, true },
        SecretLocation { ".docker"sv, true },
        SecretLocation { "keychains"sv, true },
        SecretLocation { ".config/gcloud"sv, true },
        SecretLocation { ".netrc"sv, false },
        SecretLocation { ".npmrc"sv, false },
        SecretLocation { ".my.cnf"sv, false },
        SecretLocation { ".pgpass"sv, false },
        SecretLocation { ".pypirc"sv, false },
        SecretLocation { ".dockercfg"sv, false },
        SecretLocation { ".git-credentials"sv, false },
        SecretLocation { ".env"sv, false },
        // The application's own key files, permission grants and event journal.
        SecretLocation { ".kelvra/desktop_api_key"sv, false },
        SecretLocation { ".kelvra/preprod_api_key.txt"sv, false },
        SecretLocation { ".kelvra/mistral_api_key"sv, false },
        SecretLocation { ".kelvra/secrets.env"sv, false },
        SecretLocation { ".kelvra/fs_permissions"sv, true },
        // Only the user writes a bypass token of the write guard.
        SecretLocation { ".kelvra/guard-bypass"sv, true },
        SecretLocation { ".kelvra/park-events.jsonl"sv, false },
        SecretLocation { ".kelvra/park-events.jsonl.1"sv, false },
        // The connectors' registrations (client secrets).
        SecretLocation { ".kelvra/google"sv, true },
        SecretLocation { ".kelvra/graph"sv, true },
        // The image-generation key sealed beside its key file, under the home's configuration root.
        SecretLocation { ".config/k.elvra"sv, true },
    };

    // The home's start-up files: the shells, the session and the desktop run what they hold at the
    // next login. Refused where they lie in the home only (a project may hold a `.profile` of its
    // own); confined commands find them read-only, not hidden, so that their login shell works.
    constexpr std::array k_home_start_files = {
        SecretLocation { ".profile"sv, false },
        SecretLocation { ".bash_profile"sv, false },
        SecretLocation { ".bash_login"sv, false },
        SecretLocation { ".bash_logout"sv, false },
        SecretLocation { ".bashrc"sv, false },
        SecretLocation { ".bash_aliases"sv, false },
        SecretLocation { ".zshenv"sv, false },
        SecretLocation { ".zprofile"sv, false },
        SecretLocation { ".zshrc"sv, false },
        SecretLocation { ".zlogin"sv, false },
        SecretLocation { ".zlogout"sv, false },
        SecretLocation { ".pam_environment"sv, false },
        SecretLocation { ".xprofile"sv, false },
        SecretLocation { ".xsessionrc"sv, false },
        SecretLocation { ".xinitrc"sv, false },
        SecretLocation { ".config/autostart"sv, true },
        SecretLocation { ".config/environment.d"sv, true },
        SecretLocation { ".config/systemd/user"sv, true },
        SecretLocation { ".config/fish"sv, true },
    };

    // Further secret file names, compared without regard to ASCII case.
    constexpr std::array k_sensitive_file_names = {
        "config"sv,
        "credentials"sv,
        "credentials.json"sv,
        "client_secret.json"sv,
        "service-account.json"sv,
    };

    // The file's own name in a home-relative entry.
    std::string_view last_name(std::string_view path)
    {
        auto slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    }

    constexpr std::array k_sensitive_suffixes = {
        ".key"sv,
        ".pem"sv,
        ".p12"sv,
        ".pfx"sv,
        ".jks"sv,
        ".kdbx"sv,
        ".keystore"sv,
        ".asc"sv,
        ".keychain"sv,
        ".keychain-db"sv,
    };

    constexpr std::array k_key_types = { "rsa"sv, "dsa"sv, "ecdsa"sv, "ed25519"sv };

    std::string ascii_lower(std::string_view s)
    {
        std::string out(s);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }

    bool is_private_key_name(std::string_view lower)
    {
        if (!lower.starts_with("id_") || lower.find(".pub") != std::string_view::npos)
            return false;
        // Copies keep the key: id_rsa.bak, id_rsa.old, id_rsa~.
        for (auto type : k_key_types) {
            std::string bare = std::string("id_") + std::string(type);
            if (lower == bare || lower.starts_with(bare + "_") || lower.starts_with(bare + ".") || lower == bare + "~")
                return true;
        }
        return false;
    }

    // True when the components hold the folder's names one after the other ("a/b" is two).
    // Asked for every file a search walks: it allocates nothing.
    bool contains_folder(std::vector<std::string> const& components, std::string_view folder)
    {
        for (size_t i = 0; i < components.size(); ++i) {
            size_t k = i;
            size_t start = 0;
            while (true) {
                auto slash = folder.find('/', start);
                auto name = folder.substr(start, slash == std::string_view::npos ? slash : slash - start);
                if (k == components.size() || components[k] != name)
                    break;
                ++k;
                if (slash == std::string_view::npos)
                    return true;
                start = slash + 1;
            }
        }
        return false;
    }

    // `lower` is the name with ASCII letters in lower case; every table entry is lower case.
    bool is_sensitive_file_name(std::string_view lower)
    {
        for (auto n : k_sensitive_file_names)
            if (lower == n)
                return true;
        for (auto const& secret : k_home_secrets)
            if (!secret.folder && lower == last_name(secret.path))
                return true;
        if (lower.size() < 3)
            return false;
        // Dotenv files by every usual name: .env.local, .envrc (direnv), prod.env.
        if (lower == ".env" || lower.starts_with(".env.") || lower == ".envrc" || lower.ends_with(".env"))
            return true;
        for (auto suffix : k_sensitive_suffixes)
            if (lower.ends_with(suffix))
                return true;
        return is_private_key_name(lower);
    }

    std::vector<std::string> lower_components(std::filesystem::path const& path)
    {
        std::vector<std::string> components;
        for (auto const& part : path) {
            auto const& bytes = part.native();
            if (bytes.empty() || !is_valid_utf8(bytes))
                continue;
            components.push_back(ascii_lower(bytes));
        }
        return components;
    }

    bool in_secret_folder(std::vector<std::string> const& components)
    {
        // The image-key folder lies under whichever configuration root the app picked.
        static std::string const image_key_folder = ascii_lower(k_image_key_folder_name);
        if (std::find(components.begin(), components.end(), image_key_folder) != components.end())
            return true;
        for (auto const& secret : k_home_secrets) {
            if (secret.folder && contains_folder(components, secret.path))
                return true;
        }
        return false;
    }

    // Whether `path` is, or lies in, one of the home's start-up files; both sides canonical.
    bool in_home_start_files(std::vector<std::string> const& components, std::vector<std::string> const& home)
    {
        if (components.size() <= home.size() || !std::equal(home.begin(), home.end(), components.begin()))
            return false;
        std::vector<std::string> const rest(
            components.begin() + static_cast<std::ptrdiff_t>(home.size()), components.end());
        for (auto const& start : k_home_start_files) {
            size_t k = 0, from = 0;
            while (true) {
                auto slash = start.path.find('/', from);
                auto name = start.path.substr(from, slash == std::string_view::npos ? slash : slash - from);
                if (k == rest.size() || rest[k] != name)
                    break;
                ++k;
                if (slash == std::string_view::npos)
                    return start.folder || k == rest.size();
                from = slash + 1;
            }
        }
        return false;
    }

    // The home as the deny-list compares it: canonical, for the canonical paths it is given.
    std::vector<std::string> canonical_home_components()
    {
        auto home = find_home_dir();
        if (!home)
            return {};
        std::error_code ec;
        auto canonical = std::filesystem::canonical(*home, ec);
        return lower_components(ec ? home->lexically_normal() : canonical);
    }

    // Every place of the table in the home: the secret locations and the start-up files.
    std::vector<std::filesystem::path> table_paths(std::filesystem::path const& home)
    {
        auto out = secret_location_paths(home);
        for (auto const& start : k_home_start_files)
            out.push_back(home / std::string(start.path));
        return out;
    }

    // Identity of every file in the table's places, folders walked to a bound.
    std::set<std::pair<dev_t, ino_t>> secret_file_ids(std::filesystem::path const& home)
    {
        std::set<std::pair<dev_t, ino_t>> ids;
        size_t budget = 4096;
        for (auto const& root : table_paths(home)) {
            struct stat st { };
            if (::lstat(root.c_str(), &st) != 0)
                continue;
            if (S_ISREG(st.st_mode))
                ids.emplace(st.st_dev, st.st_ino);
            if (!S_ISDIR(st.st_mode))
                continue;
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator() && budget > 0; it.increment(ec), --budget) {
                if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    ids.emplace(st.st_dev, st.st_ino);
            }
        }
        return ids;
    }

} // namespace

bool classify_sensitive_path(std::filesystem::path const& path)
{
    auto components = lower_components(path);
    if (components.empty())
        return false;
    return is_sensitive_file_name(components.back()) || in_secret_folder(components);
}

bool on_deny_list(std::filesystem::path const& canonical)
{
    if (classify_sensitive_path(canonical))
        return true;
    auto home = canonical_home_components();
    return !home.empty() && in_home_start_files(lower_components(canonical), home);
}

bool lies_in_secret_folder(std::filesystem::path const& path) { return in_secret_folder(lower_components(path)); }

bool is_secret_location_file_name(std::string_view name)
{
    auto const lower = ascii_lower(name);
    return std::any_of(k_home_secrets.begin(), k_home_secrets.end(),
        [&](SecretLocation const& secret) { return !secret.folder && lower == last_name(secret.path); });
}

bool is_home_secret_file(struct ::stat const& st, std::filesystem::path const& home)
{
    // A file of a single name is the one the path rules already judge.
    if (!S_ISREG(st.st_mode) || st.st_nlink < 2)
        return false;
    static std::mutex mutex;
    using Ids = std::set<std::pair<dev_t, ino_t>>;
    static std::map<std::filesystem::path, std::pair<std::chrono::steady_clock::time_point, std::optional<Ids>>> cache;
    std::lock_guard lock(mutex);
    auto now = std::chrono::steady_clock::now();
    auto& entry = cache[home];
    // A home with no secret files is an answer too: kept as long as one with some.
    if (!entry.second || now - entry.first > std::chrono::seconds(10))
        entry = { now, secret_file_ids(home) };
    return entry.second->contains({ st.st_dev, st.st_ino });
}

std::span<SecretLocation const> home_secret_locations() { return k_home_secrets; }

std::vector<std::filesystem::path> configuration_roots(std::optional<std::filesystem::path> const& home)
{
    std::vector<std::filesystem::path> out;
    for (char const* name : { "APPDATA", "XDG_CONFIG_HOME" })
        if (char const* value = std::getenv(name); value && *value == '/')
            out.emplace_back(value);
    if (home)
        out.push_back(*home / ".config");
    return out;
}

std::vector<std::filesystem::path> secret_location_paths(std::filesystem::path const& home)
{
    std::vector<std::filesystem::path> out;
    for (auto const& secret : k_home_secrets)
        out.push_back(home / std::string(secret.path));
    for (auto const& root : configuration_roots(home)) {
        auto folder = root / std::string(k_image_key_folder_name);
        if (std::find(out.begin(), out.end(), folder) == out.end())
            out.push_back(folder);
    }
    return out;
}

} // namespace zv::fs_permissions
