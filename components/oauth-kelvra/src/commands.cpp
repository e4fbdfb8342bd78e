#include <oauth_kelvra/api_key_files.hpp>
#include <oauth_kelvra/commands.hpp>
#include <oauth_kelvra/login.hpp>

namespace zv::oauth_kelvra {

namespace {

constexpr size_t k_max_key_bytes = 4096;

void bind_key_file(shell::CommandBinder& b, std::string const& prefix, std::string_view file)
{
    b.sync(prefix + "_read", [file](shell::CommandCall&) -> Result<std::optional<std::string>> {
        return read_key_file(TRY(kelvra_dir_file(file)));
    });
    b.sync(prefix + "_write", [file](shell::CommandCall& call) -> Result<void> {
        auto key = TRY(call.arg<std::string>("key"));
        // The key ends up in a request header: no controls, and the size of a real key.
        // Blanks around it are trimmed when it is stored.
        std::string_view inner = key;
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        while (!inner.empty() && blank(inner.front()))
            inner.remove_prefix(1);
        while (!inner.empty() && blank(inner.back()))
            inner.remove_suffix(1);
        bool header_safe = inner.size() <= k_max_key_bytes;
        for (unsigned char c : inner)
            header_safe = header_safe && c >= 0x20 && c != 0x7f;
        if (!header_safe)
            return std::unexpected(call.wrap("key", "expected at most 4096 characters, without control characters"));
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
    // Both wait on the network (the sign-in on the browser, up to its time limit): blocking jobs.
    b.blocking("kelvra_login", [](shell::CommandCall& call) -> Result<KelvraLoginResult> {
        return kelvra_login(TRY(call.arg<std::string>("apiBase")));
    });
    b.blocking("kelvra_renew", [](shell::CommandCall& call) -> Result<KelvraLoginResult> {
        return kelvra_renew(TRY(call.arg<std::string>("apiBase")));
    });
    b.sync("kelvra_account_status", [](shell::CommandCall&) -> Result<KelvraAccountStatus> { return kelvra_account_status(); });
    b.sync("kelvra_user_read", [](shell::CommandCall&) -> Result<std::optional<std::string>> { return kelvra_user_read(); });
    b.sync("kelvra_logout", [](shell::CommandCall&) -> Result<void> { return kelvra_logout(); });
}

} // namespace zv::oauth_kelvra
