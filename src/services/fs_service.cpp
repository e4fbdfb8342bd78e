#include <services/args.hpp>
#include <services/fs_watch.hpp>
#include <services/page_paths.hpp>
#include <services/services.hpp>

#include <core/base64.hpp>
#include <core/beneath.hpp>
#include <core/fs.hpp>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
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

using Done = std::expected<void, int>;

// Not an errno: the opened file is a deny-listed one reached under another name.
constexpr int k_denied_file = -1;

// The path was judged as the walk met it (page_paths); the change then goes through folders
// opened from "/" without following a link. A link met there (a folder a confined command swapped
// since) sends the path back to be judged, as a link that had always been there.
template<typename Use>
std::expected<void, std::string> through_judged_path(
    shell::Invoke const& call, shell::PathVariables const& vars, std::string const& raw, stdfs::path path, Use const& use)
{
    constexpr int k_attempts = 3;
    for (int attempt = 1;; ++attempt) {
        Done done = use(path);
        if (done)
            return {};
        if (done.error() == k_denied_file)
            return std::unexpected(fmt::format("forbidden path: {}", raw));
        if (done.error() != ELOOP || attempt == k_attempts)
            return std::unexpected(errno_text({ done.error(), std::generic_category() }, path));
        auto again = judge_page_path(*call.scope, vars, raw);
        if (!again)
            return std::unexpected(again.error().message);
        path = *again;
    }
}

// The file opened for reading, refused when it is a deny-listed file under a second name.
fs::FdResult open_to_read(shell::PathVariables const& vars, stdfs::path const& path)
{
    auto fd = fs::open_nofollow(path, O_RDONLY | O_NONBLOCK);
    if (!fd)
        return fd;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
        return std::unexpected(errno);
    if (denied_by_identity(vars, st))
        return std::unexpected(k_denied_file);
    return fd;
}

std::expected<std::string, int> read_nofollow(shell::PathVariables const& vars, stdfs::path const& path)
{
    auto fd = open_to_read(vars, path);
    if (!fd)
        return std::unexpected(fd.error());
    std::string out;
    char buf[65536];
    while (true) {
        auto n = ::read(fd->get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(errno);
        if (n == 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

Done write_in_place(shell::PathVariables const& vars, stdfs::path const& path, std::string const& contents, bool append)
{
    auto dir = fs::open_dir_nofollow(path.parent_path(), false);
    if (!dir)
        return std::unexpected(dir.error());
    std::string bytes = contents;
    if (append) {
        auto existing = read_nofollow(vars, path);
        if (!existing && (existing.error() == ELOOP || existing.error() == k_denied_file))
            return std::unexpected(existing.error());
        bytes = existing.value_or(std::string()) + contents;
    }
    return fs::write_replacing_at(dir->get(), path.filename().string(), bytes);
}

Done make_folder(stdfs::path const& path, bool recursive)
{
    if (recursive) {
        if (auto made = fs::open_dir_nofollow(path, true); !made)
            return std::unexpected(made.error());
        return {};
    }
    auto dir = fs::open_dir_nofollow(path.parent_path(), false);
    if (!dir)
        return std::unexpected(dir.error());
    auto name = path.filename().string();
    if (::mkdirat(dir->get(), name.c_str(), 0777) == 0)
        return {};
    int err = errno;
    struct stat st;
    // An existing folder is fine, as it always was.
    if (err == EEXIST && ::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return {};
    return std::unexpected(err);
}

Done remove_entry(stdfs::path const& path, bool recursive)
{
    auto dir = fs::open_dir_nofollow(path.parent_path(), false);
    if (!dir)
        return std::unexpected(dir.error());
    auto name = path.filename().string();
    if (recursive)
        return fs::remove_all_at(dir->get(), name);
    if (::unlinkat(dir->get(), name.c_str(), 0) == 0)
        return {};
    if ((errno == EISDIR || errno == EPERM) && ::unlinkat(dir->get(), name.c_str(), AT_REMOVEDIR) == 0)
        return {};
    return std::unexpected(errno);
}

// The most one ranged read answers: a large file is read in slices, never whole in one answer.
constexpr uint64_t k_range_limit = 8 * 1024 * 1024;

// `length` bytes from `offset` (fewer at the end), with the file's size, as the scoped ranged read
// answers them; the size is the opened file's own, so a shorter answer tells a reader the file changed.
struct Range {
    uint64_t size = 0;
    std::string bytes;
};
std::expected<Range, int> read_range_nofollow(
    shell::PathVariables const& vars, stdfs::path const& path, uint64_t offset, uint64_t length)
{
    auto fd = open_to_read(vars, path);
    if (!fd)
        return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
        return std::unexpected(errno);
    if (!S_ISREG(st.st_mode))
        return std::unexpected(EINVAL);
    Range out;
    out.size = static_cast<uint64_t>(st.st_size);
    if (offset < out.size)
        out.bytes.resize(std::min({ length, k_range_limit, out.size - offset }));
    size_t filled = 0;
    while (filled < out.bytes.size()) {
        auto n = ::pread(fd->get(), out.bytes.data() + filled, out.bytes.size() - filled, static_cast<off_t>(offset + filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(errno);
        if (n == 0)
            break;
        filled += static_cast<size_t>(n);
    }
    out.bytes.resize(filled);
    return out;
}

// The entries of the folder itself, opened from "/" without following a link. An entry that is a
// link is reported as one, with the kind of what it points to only where the walk would follow
// it: a link a confined command could have put there tells nothing of its target.
std::expected<json, int> list_folder_nofollow(shell::PathVariables const& vars, stdfs::path const& path)
{
    auto fd = fs::open_nofollow(path, O_RDONLY | O_DIRECTORY);
    if (!fd)
        return std::unexpected(fd.error());
    DIR* dir = ::fdopendir(fd->get());
    if (!dir)
        return std::unexpected(errno);
    fd->release(); // closedir closes it now
    std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
    json out = json::array();
    while (true) {
        errno = 0;
        auto* ent = ::readdir(dir);
        if (!ent) {
            if (errno != 0)
                return std::unexpected(errno);
            return out;
        }
        std::string_view name = ent->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat own {}, target {};
        bool const known = ::fstatat(::dirfd(dir), ent->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0;
        bool const link = known && S_ISLNK(own.st_mode);
        bool const pointed = link && trusted_link(vars, ::dirfd(dir), path, ent->d_name)
            && ::fstatat(::dirfd(dir), ent->d_name, &target, 0) == 0;
        auto const& kind = link ? target : own;
        bool const typed = link ? pointed : known;
        json item = json::object();
        item["name"] = std::string(name);
        item["isDirectory"] = typed && S_ISDIR(kind.st_mode);
        item["isFile"] = typed && S_ISREG(kind.st_mode);
        item["isSymlink"] = link;
        out.push_back(std::move(item));
    }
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
    auto allowed = judge_page_path(*call.scope, vars, *raw_path);
    if (!allowed) {
        // A probe through a folder that cannot be entered (a file, a folder closed to the user)
        // finds nothing there, as it always answered.
        if (command == "exists" && !allowed.error().forbidden)
            return resolve_json(call, false);
        call.reply.reject(allowed.error().message);
        return;
    }
    stdfs::path const& path = *allowed;
    auto const options = args->value("options", json::object());

    if (command == "read_file" && options.contains("length")) {
        auto const offset = options.value("offset", json(0));
        auto const length = options.at("length");
        if (!offset.is_number_unsigned())
            return (void)call.reply.reject("invalid `options.offset`: expected an unsigned integer");
        if (!length.is_number_unsigned())
            return (void)call.reply.reject("invalid `options.length`: expected an unsigned integer");
        Range range;
        auto read = through_judged_path(call, vars, *raw_path, path, [&](stdfs::path const& p) -> Done {
            auto got = read_range_nofollow(vars, p, offset.get<uint64_t>(), length.get<uint64_t>());
            if (!got)
                return std::unexpected(got.error());
            range = std::move(*got);
            return {};
        });
        if (!read)
            return (void)call.reply.reject(read.error());
        return resolve_json(call, json { { "size_bytes", range.size }, { "data", zv::base64_encode(range.bytes) } });
    }
    if (command == "read_text_file" || command == "read_file") {
        std::string bytes;
        auto read = through_judged_path(call, vars, *raw_path, path, [&](stdfs::path const& p) -> Done {
            auto got = read_nofollow(vars, p);
            if (!got)
                return std::unexpected(got.error());
            bytes = std::move(*got);
            return {};
        });
        if (!read)
            return (void)call.reply.reject(read.error());
        if (command == "read_text_file")
            return resolve_json(call, bytes);
        json out = json::array();
        for (unsigned char c : bytes)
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
        bool const append = options.value("append", false);
        auto written = through_judged_path(
            call, vars, *raw_path, path, [&](stdfs::path const& p) { return write_in_place(vars, p, contents, append); });
        if (!written)
            return (void)call.reply.reject(written.error());
        return resolve_json(call, nullptr);
    }
    if (command == "exists") {
        bool found = false, link = false;
        auto probed = through_judged_path(call, vars, *raw_path, path, [&](stdfs::path const& p) -> Done {
            auto st = fs::stat_nofollow(p);
            link = !st && st.error() == ELOOP;
            if (link)
                return std::unexpected(ELOOP);
            found = st.has_value();
            return {};
        });
        // A link swapped in after the judgement names nothing the probe may report.
        if (!probed && !link)
            return (void)call.reply.reject(probed.error());
        return resolve_json(call, found);
    }
    if (command == "stat") {
        struct stat st {};
        auto stated = through_judged_path(call, vars, *raw_path, path, [&](stdfs::path const& p) -> Done {
            auto got = fs::stat_nofollow(p);
            if (!got)
                return std::unexpected(got.error());
            if (denied_by_identity(vars, *got))
                return std::unexpected(k_denied_file);
            st = *got;
            return {};
        });
        if (!stated)
            return (void)call.reply.reject(stated.error());
        json out = json::object();
        out["isFile"] = S_ISREG(st.st_mode);
        out["isDirectory"] = S_ISDIR(st.st_mode);
        // The path was judged with its links resolved, and a link met since was judged again.
        out["isSymlink"] = false;
        out["size"] = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        out["mtime"] = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
        // Permission bits: the page reveals an executable instead of opening it.
        out["mode"] = static_cast<int>(st.st_mode & 07777);
        return resolve_json(call, out);
    }
    if (command == "mkdir" || command == "remove") {
        bool const recursive = options.value("recursive", false);
        auto done = through_judged_path(call, vars, *raw_path, path, [&](stdfs::path const& p) {
            return command == "mkdir" ? make_folder(p, recursive) : remove_entry(p, recursive);
        });
        if (!done)
            return (void)call.reply.reject(done.error());
        return resolve_json(call, nullptr);
    }
    if (command == "read_dir") {
        json out;
        auto listed = through_judged_path(call, vars, *raw_path, path, [&](stdfs::path const& p) -> Done {
            auto got = list_folder_nofollow(vars, p);
            if (!got)
                return std::unexpected(got.error());
            out = std::move(*got);
            return {};
        });
        if (!listed)
            return (void)call.reply.reject(listed.error());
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
