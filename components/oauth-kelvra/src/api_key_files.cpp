/*
 * Reads, replaces and deletes the key files in the dot-folder. Keys are trimmed both when written
 * and when read, so a file edited by hand with a trailing newline gives the same key. Failures
 * name the operation and the path, followed by the system's own error text.
 */
#include <oauth_kelvra/api_key_files.hpp>

#include <core/fs.hpp>
#include <core/paths.hpp>
#include <core/utf8.hpp>

#include <sys/stat.h>

namespace zv::oauth_kelvra {

namespace {

// The core file helpers end their messages with ": " and the system's error text.
std::string system_text(Error const& error)
{
    // Searches from the end, since a path may itself contain ": ". "open /a: b: Permission denied"
    // gives "Permission denied".
    auto at = error.message.rfind(": ");
    return at == std::string::npos ? error.message : error.message.substr(at + 2);
}

std::unexpected<Error> failure(std::string_view what, std::filesystem::path const& path, Error const& error)
{
    return make_error(std::string(what) + " " + path.string() + ": " + system_text(error));
}

} // namespace

Result<std::filesystem::path> kelvra_dir_file(std::string_view name)
{
    return TRY(ensure_dot_dir()) / name;
}

Result<std::optional<std::string>> read_key_file(std::filesystem::path const& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::optional<std::string> {};
    auto text = fs::read_file(path);
    if (!text)
        return failure("read", path, text.error());
    if (!is_valid_utf8(*text))
        return make_error("read " + path.string() + ": stream did not contain valid UTF-8");
    auto key = trim_white_space(*text);
    if (key.empty())
        return std::optional<std::string> {};
    return std::optional<std::string> { std::string(key) };
}

Result<void> write_key_file(std::filesystem::path const& path, std::string_view key)
{
    if (auto written = fs::atomic_write(path, trim_white_space(key), 0600); !written)
        return failure("write", path, written.error());
    return {};
}

Result<void> remove_key_file(std::filesystem::path const& path)
{
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link whose target is gone is still found and
    // removed.
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    std::error_code ec;
    if (!std::filesystem::remove(path, ec) && ec)
        return make_error("rm " + path.string() + ": " + ec.message());
    return {};
}

} // namespace zv::oauth_kelvra
