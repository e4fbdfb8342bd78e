#include <services/args.hpp>
#include <services/fs_watch.hpp>
#include <services/services.hpp>

#include <core/base64.hpp>
#include <core/fs.hpp>
#include <shell/capabilities.hpp>

#include <fmt/format.h>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::services {

namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

std::string errno_text(std::error_code ec, stdfs::path const& p)
{
    return fmt::format("{}: {}", p.string(), ec.message());
}

// The most one ranged read answers: a large file is read in slices, never whole in one answer.
constexpr uint64_t k_range_limit = 8 * 1024 * 1024;

// `length` bytes from `offset` (fewer at the end), with the file's size, as the scoped ranged read
// answers them; the size is the opened file's own, so a shorter answer tells a reader the file changed.
void read_range(shell::Invoke& call, stdfs::path const& path, uint64_t offset, uint64_t length)
{
    zv::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return (void)call.reply.reject(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return (void)call.reply.reject(fmt::format("{}: not a regular file", path.string()));
    auto const size = static_cast<uint64_t>(st.st_size);
    std::string bytes;
    if (offset < size)
        bytes.resize(std::min({ length, k_range_limit, size - offset }));
    size_t filled = 0;
    while (filled < bytes.size()) {
        auto n = ::pread(fd.get(), bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(offset + filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return (void)call.reply.reject(fmt::format("{}: {}", path.string(), std::strerror(errno)));
        if (n == 0)
            break;
        filled += static_cast<size_t>(n);
    }
    bytes.resize(filled);
    resolve_json(call, json { { "size_bytes", size }, { "data", zv::base64_encode(bytes) } });
}

void handle(shell::App& app, shell::Invoke&& call, std::string_view command, FsWatches& watches)
{
    auto args = args_of(call);
    if (!args)
        return;
    if (command == "watch")
        return watches.watch(app, std::move(call), *args);
    if (command == "unwatch")
        return watches.unwatch(std::move(call), *args);
    auto raw_path = string_arg(call, *args, "path");
    if (!raw_path)
        return;
    auto const& vars = app.path_variables();
    auto allowed = shell::check_path_scope(*call.scope, vars, *raw_path);
    if (!allowed) {
        call.reply.reject(allowed.error().message);
        return;
    }
    stdfs::path const& path = *allowed;
    std::error_code ec;
    auto const options = args->value("options", json::object());

    if (command == "read_file" && options.contains("length")) {
        auto const offset = options.value("offset", json(0));
        auto const length = options.at("length");
        if (!offset.is_number_unsigned())
            return (void)call.reply.reject("invalid `options.offset`: expected an unsigned integer");
        if (!length.is_number_unsigned())
            return (void)call.reply.reject("invalid `options.length`: expected an unsigned integer");
        return read_range(call, path, offset.get<uint64_t>(), length.get<uint64_t>());
    }
    if (command == "read_text_file" || command == "read_file") {
        auto bytes = fs::read_file(path);
        if (!bytes)
            return (void)call.reply.reject(bytes.error().message);
        if (command == "read_text_file")
            return resolve_json(call, *bytes);
        json out = json::array();
        for (unsigned char c : *bytes)
            out.push_back(c);
        return resolve_json(call, out);
    }
    if (command == "write_text_file" || command == "write_file" || command == "write") {
        std::string contents;
        auto const& data = args->contains("contents") ? args->at("contents") : args->value("data", json(nullptr));
        if (data.is_string())
            contents = data.get<std::string>();
        else if (data.is_array())
            for (auto const& b : data)
                contents += static_cast<char>(b.get<int>());
        else
            return (void)call.reply.reject("missing argument `contents`");
        if (options.value("append", false)) {
            auto existing = fs::read_file(path);
            contents = (existing ? *existing : std::string()) + contents;
        }
        if (auto written = fs::atomic_write(path, contents); !written)
            return (void)call.reply.reject(written.error().message);
        return resolve_json(call, nullptr);
    }
    if (command == "exists")
        return resolve_json(call, stdfs::exists(path, ec));
    if (command == "stat") {
        auto status = stdfs::status(path, ec);
        if (ec)
            return (void)call.reply.reject(errno_text(ec, path));
        json out = json::object();
        out["isFile"] = stdfs::is_regular_file(status);
        out["isDirectory"] = stdfs::is_directory(status);
        out["isSymlink"] = stdfs::is_symlink(stdfs::symlink_status(path, ec));
        out["size"] = stdfs::is_regular_file(status) ? stdfs::file_size(path, ec) : 0;
        struct stat st {};
        bool const stated = ::stat(path.c_str(), &st) == 0;
        out["mtime"] = stated ? static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000 : 0;
        // Permission bits: the page reveals an executable instead of opening it.
        out["mode"] = stated ? static_cast<int>(st.st_mode & 07777) : 0;
        return resolve_json(call, out);
    }
    if (command == "mkdir") {
        if (options.value("recursive", false))
            stdfs::create_directories(path, ec);
        else
            stdfs::create_directory(path, ec);
        if (ec)
            return (void)call.reply.reject(errno_text(ec, path));
        return resolve_json(call, nullptr);
    }
    if (command == "remove") {
        if (options.value("recursive", false))
            stdfs::remove_all(path, ec);
        else if (!stdfs::remove(path, ec) && !ec)
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        if (ec)
            return (void)call.reply.reject(errno_text(ec, path));
        return resolve_json(call, nullptr);
    }
    if (command == "read_dir") {
        json out = json::array();
        for (auto const& entry : stdfs::directory_iterator(path, ec)) {
            json item = json::object();
            item["name"] = entry.path().filename().string();
            item["isDirectory"] = entry.is_directory(ec);
            item["isFile"] = entry.is_regular_file(ec);
            item["isSymlink"] = entry.is_symlink(ec);
            out.push_back(std::move(item));
        }
        if (ec)
            return (void)call.reply.reject(errno_text(ec, path));
        return resolve_json(call, out);
    }
    // Opening file handles is not offered on this platform.
    call.reply.reject(fmt::format("Command plugin:fs|{} not found", command));
}

} // namespace

shell::Service file_system()
{
    auto watches = std::make_shared<FsWatches>();
    return { "fs", [watches](shell::App& app, shell::Invoke&& call, std::string_view command) {
                handle(app, std::move(call), command, *watches);
            } };
}

} // namespace zv::services
