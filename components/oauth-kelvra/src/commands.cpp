#include <oauth_kelvra/api_key_files.hpp>
#include <oauth_kelvra/commands.hpp>

namespace zv::oauth_kelvra {

namespace {

void bind_key_file(shell::CommandBinder& b, std::string const& prefix, std::string_view file)
{
    b.sync(prefix + "_read", [file](shell::CommandCall&) -> Result<std::optional<std::string>> {
        return read_key_file(TRY(kelvra_dir_file(file)));
    });
    b.sync(prefix + "_write", [file](shell::CommandCall& call) -> Result<void> {
        auto key = TRY(call.arg<std::string>("key"));
        return write_key_file(TRY(kelvra_dir_file(file)), key);
    });
    b.sync(prefix + "_clear", [file](shell::CommandCall&) -> Result<void> {
        return remove_key_file(TRY(kelvra_dir_file(file)));
    });
}

} // namespace

void bind_commands(shell::CommandBinder& b)
{
    bind_key_file(b, "shared_api_key", k_shared_key_file);
    bind_key_file(b, "preprod_api_key", k_preprod_key_file);
}

} // namespace zv::oauth_kelvra
