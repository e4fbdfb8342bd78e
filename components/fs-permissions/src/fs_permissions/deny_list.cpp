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

    // Compared without regard to ASCII case. The last four are the application's own key files.
    constexpr std::array k_sensitive_file_names = {
        "config"sv,
        ".netrc"sv,
        ".npmrc"sv,
        ".my.cnf"sv,
        ".pgpass"sv,
        ".pypirc"sv,
        ".dockercfg"sv,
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

    constexpr std::array k_sensitive_folder_names = {
        ".ssh"sv,
        ".aws"sv,
        ".gpg"sv,
        ".gnupg"sv,
        ".kube"sv,
        ".azure"sv,
        ".docker"sv,
        "keychains"sv,
    };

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

    // `lower` is the name with ASCII letters in lower case; every table entry is lower case.
    bool is_sensitive_file_name(std::string_view lower)
    {
        for (auto n : k_sensitive_file_names)
            if (lower == n)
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
    for (size_t i = 0; i < components.size(); ++i) {
        for (auto folder : k_sensitive_folder_names)
            if (components[i] == folder)
                return true;
        if (components[i] == ".config" && i + 1 < components.size() && components[i + 1] == "gcloud")
            return true;
    }
    return false;
}

} // namespace zv::fs_permissions
