/*
 * Builds the three stores by pairing a folder source, a key file name, a wording and a folder rule
 * with a function-local static mutex, so the objects one factory returns share one lock. The
 * account stores resolve their folder at each operation; the connectors' store resolves it once,
 * so an unresolvable folder fails the factory itself.
 */
#include <credential_store/instances.hpp>

#include <core/paths.hpp>

namespace zv::credential_store {

namespace {

    std::function<Result<std::filesystem::path>()> app_folder(std::string identifier)
    {
        return [identifier = std::move(identifier)] { return app_data_dir(identifier); };
    }

} // namespace

CredentialStore maker_session_store(std::string identifier)
{
    // Static because the store keeps only a reference to the mutex, which must outlive it.
    static std::mutex lock;
    return { app_folder(std::move(identifier)), "kelvra_session.key", k_messages_a, FolderRule::CreatedEachOperation,
        lock };
}

CredentialStore openai_session_store(std::string identifier)
{
    static std::mutex lock;
    return { app_folder(std::move(identifier)), "oauth_session.key", k_messages_a, FolderRule::CreatedEachOperation,
        lock };
}

Result<CredentialStore> connectors_store(std::string_view identifier)
{
    static std::mutex lock;
    auto base = app_data_dir(identifier);
    if (!base)
        return make_error(std::string(k_messages_b.app_data_dir) + base.error().message);
    auto dir = *base / "connectors";
    return CredentialStore { [dir]() -> Result<std::filesystem::path> { return dir; }, "connectors.key", k_messages_b,
        FolderRule::CreatedWithKey, lock };
}

std::string connector_session_file(std::string_view provider) { return std::string(provider) + ".session"; }

} // namespace zv::credential_store
