#include <fs_permissions/deny_list.hpp>
#include <fs_permissions/path_text.hpp>

#include <algorithm>
#include <array>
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
    };

    // Further secret file names, compared without regard to ASCII case. The last four are the
    // application's own key files.
    constexpr std::array k_sensitive_file_names = {
        "config"sv,
        "credentials"sv,
        "credentials.json"sv,
        "client_secret.json"sv,
        "service-account.json"sv,
        "desktop_api_key"sv,
        "preprod_api_key.txt"sv,
        "mistral_api_key"sv,
        "secrets.env"sv,
    };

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
        for (auto type : k_key_types) {
            std::string bare = std::string("id_") + std::string(type);
            if (lower == bare || lower.starts_with(bare + "_"))
                return true;
        }
        return false;
    }

    // True when the components hold the folder's names one after the other ("a/b" is two).
    bool contains_folder(std::vector<std::string> const& components, std::string_view folder)
    {
        std::vector<std::string_view> names;
        for (size_t start = 0;;) {
            auto slash = folder.find('/', start);
            names.push_back(folder.substr(start, slash == std::string_view::npos ? slash : slash - start));
            if (slash == std::string_view::npos)
                break;
            start = slash + 1;
        }
        for (size_t i = 0; i + names.size() <= components.size(); ++i) {
            if (std::equal(names.begin(), names.end(), components.begin() + static_cast<long>(i)))
                return true;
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
            if (!secret.folder && lower == secret.path)
                return true;
        if (lower.size() < 3)
            return false;
        if (lower == ".env" || lower.starts_with(".env."))
            return true;
        for (auto suffix : k_sensitive_suffixes)
            if (lower.ends_with(suffix))
                return true;
        return is_private_key_name(lower);
    }

} // namespace

bool classify_sensitive_path(std::filesystem::path const& path)
{
    std::vector<std::string> components;
    for (auto const& part : path) {
        auto const& bytes = part.native();
        if (bytes.empty() || !is_valid_utf8(bytes))
            continue;
        components.push_back(ascii_lower(bytes));
    }
    if (components.empty())
        return false;
    if (is_sensitive_file_name(components.back()))
        return true;
    for (auto const& secret : k_home_secrets) {
        if (secret.folder && contains_folder(components, secret.path))
            return true;
    }
    return false;
}

std::span<SecretLocation const> home_secret_locations() { return k_home_secrets; }

} // namespace zv::fs_permissions
