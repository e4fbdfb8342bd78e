#include <media/image_key.hpp>

#include <core/paths.hpp>
#include <core/utf8.hpp>
#include <credential_store/store.hpp>
#include <fs_permissions/deny_list.hpp>

#include <cstdlib>
#include <mutex>

namespace zv::media {

namespace {

    // Every cause is followed by `k_key_not_shown` by the caller.
    credential_store::Messages const k_messages {
        .app_data_dir = "Dossier de configuration indisponible : ",
        .create_folder = "Stockage chiffré indisponible : ",
        .read_key = "Clé de chiffrement illisible : ",
        .key_length = "Clé de chiffrement corrompue ({} octets au lieu de 32)",
        .write_key = "Écriture de la clé de chiffrement impossible : ",
        .read_session = "Lecture chiffrée impossible : ",
        .short_session = "Fichier de clé altéré ({} octets)",
        .cipher_init = "Chiffrement indisponible : ",
        .decrypt = "Lecture chiffrée refusée (fichier altéré ou chiffré sur une autre machine) : ",
        .parse = "Clé illisible : ",
        .serialize = "Clé illisible : ",
        .encrypt = "Écriture chiffrée impossible : ",
        .write_session = "Écriture chiffrée impossible : ",
        .remove = "Suppression impossible : ",
    };

    std::mutex g_lock;

    std::optional<std::string_view> test_namespace()
    {
        char const* value = std::getenv("KELVRA_IMAGE_KEY_TEST_NAMESPACE");
        if (!value)
            return std::nullopt;
        return std::string_view(value);
    }

    std::string file_name() { return image_key_file_name(test_namespace()); }

    // The sealed file's own key, beside it.
    std::string key_file_name()
    {
        auto name = file_name();
        return name.substr(0, name.size() - std::string_view(".dpapi").size()) + ".key";
    }

    credential_store::CredentialStore store()
    {
        return { image_key_folder, key_file_name(), k_messages, credential_store::FolderRule::CreatedWithKey, g_lock };
    }

    template<typename T> Result<T> worded(Result<T> result)
    {
        if (!result)
            return make_error(result.error().message + k_key_not_shown);
        return result;
    }

} // namespace

std::string image_key_file_name(std::optional<std::string_view> test_namespace)
{
    if (!test_namespace)
        return "image-generation.dpapi";
    std::string cleaned;
    size_t count = 0;
    for (auto character : utf8_characters(*test_namespace)) {
        if (count++ == 64)
            break;
        char c = character.size() == 1 ? character[0] : '\0';
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        cleaned += kept ? c : '-';
    }
    if (cleaned.empty())
        cleaned = "fixture";
    return "image-generation-test-" + cleaned + ".dpapi";
}

Result<std::filesystem::path> image_key_folder()
{
    // Its place is one of the secret table's, which confinement and the file tools refuse.
    auto roots = fs_permissions::configuration_roots(find_home_dir());
    if (roots.empty())
        return make_error("HOME indisponible");
    return roots.front() / std::string(fs_permissions::k_image_key_folder_name);
}

Result<std::optional<std::string>> read_image_key()
{
    auto plain = TRY(worded(store().read_plain(file_name())));
    if (!plain)
        return plain;
    if (!is_valid_utf8(*plain))
        return make_error(std::string("Clé illisible") + k_key_not_shown);
    auto key = std::string(trim_white_space(*plain));
    if (key.empty())
        return std::optional<std::string> {};
    return std::optional<std::string> { std::move(key) };
}

Result<accounts::KeyStatus> image_key_status() { return accounts::key_status(TRY(read_image_key())); }

Result<accounts::KeyStatus> image_key_write(std::string_view key)
{
    auto trimmed = trim_white_space(key);
    auto length = utf8_characters(trimmed).size();
    if (!is_valid_utf8(trimmed) || length < 8 || length > 4096)
        return make_error(k_key_length_refused);
    TRY(worded(store().write_plain(file_name(), trimmed)));
    return image_key_status();
}

Result<accounts::KeyStatus> image_key_clear()
{
    TRY(worded(store().delete_session(file_name())));
    return image_key_status();
}

} // namespace zv::media
