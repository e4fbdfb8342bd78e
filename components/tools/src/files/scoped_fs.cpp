#include <tools/files/scoped_fs.hpp>

#include <core/base64.hpp>

#include <cerrno>
#include <algorithm>
#include <core/beneath.hpp>
#include <core/error.hpp>
#include <core/fs.hpp>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <core/paths.hpp>
#include <fs_permissions/canonicalize.hpp>
#include <fs_permissions/deny_list.hpp>
#include <fs_permissions/evaluate.hpp>
#include <fs_permissions/path_text.hpp>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::tools {

namespace fs = std::filesystem;
using fs_permissions::FsPermissionVerdict;
using fs_permissions::path_text;

namespace {

    std::string system_error(int err) { return std::strerror(err); }

    ScopedFsError not_found(std::string_view target) { return { ScopedFsError::Kind::NotFound, std::string(target) }; }

    ScopedFsError io_error(fs::path const& path, std::string message)
    {
        ScopedFsError e { ScopedFsError::Kind::Io, path_text(path) };
        e.message = std::move(message);
        return e;
    }

    ScopedFsError refused_path(std::string_view target, char const* message)
    {
        ScopedFsError e { ScopedFsError::Kind::Io, fs_permissions::utf8_lossy(target) };
        e.message = message;
        return e;
    }

    // The system would cut the path at its first NUL and reach another file.
    ScopedFsError nul_in_path(std::string_view target) { return refused_path(target, "path holds a NUL character"); }

    ScopedResult<fs::path> resolve_scoped_path(std::string_view target)
    {
        if (target.find('\0') != std::string_view::npos)
            return std::unexpected(nul_in_path(target));
        auto resolved = fs_permissions::canonicalize_lenient(fs::path(std::string(target)));
        if (!resolved)
            return std::unexpected(not_found(target));
        return *resolved;
    }

    ScopedResult<fs::path> resolve_existing_scoped_path(std::string_view target)
    {
        auto resolved = TRY(resolve_scoped_path(target));
        struct stat st;
        if (::stat(resolved.c_str(), &st) != 0)
            return std::unexpected(not_found(target));
        return resolved;
    }

    fs::path resolve_probe_path(std::string_view target)
    {
        fs::path as_sent { std::string(target) };
        return fs_permissions::canonicalize_lenient(as_sent).value_or(as_sent);
    }

    ScopedResult<void> check_access(std::optional<std::string_view> project, fs::path const& resolved, char const* op)
    {
        if (project && project->find('\0') != std::string_view::npos)
            return std::unexpected(nul_in_path(*project));
        auto verdict = fs_permissions::evaluate_path_access(project, resolved);
        if (verdict.kind == FsPermissionVerdict::Kind::Allowed)
            return {};
        ScopedFsError e { verdict.kind == FsPermissionVerdict::Kind::Denied ? ScopedFsError::Kind::Denied
                                                                            : ScopedFsError::Kind::NeedsConsent,
            path_text(resolved) };
        e.reason = verdict.reason;
        if (e.kind == ScopedFsError::Kind::NeedsConsent)
            e.op = op;
        return std::unexpected(std::move(e));
    }

    ScopedFsError too_large(fs::path const& resolved, uint64_t size)
    {
        ScopedFsError e { ScopedFsError::Kind::TooLarge, path_text(resolved) };
        e.size_bytes = size;
        e.max_bytes = k_scoped_read_limit;
        return e;
    }

    struct OpenedFile {
        fs::path resolved;
        zv::fs::UniqueFd fd;
        uint64_t size;
    };

    struct Checked {
        fs::path resolved;
        zv::fs::FdResult opened;
    };

    // Resolves, checks, then opens the checked path from "/" without following any link. A link
    // put in the place of a folder after the path was made canonical is met rather than followed,
    // and the path is judged again as if that link had always been there; a path that keeps
    // changing ends with the last open's error.
    template<typename Open>
    ScopedResult<Checked> open_checked(std::optional<std::string_view> project, std::string_view target, char const* op,
        bool must_exist, Open const& open)
    {
        constexpr int k_attempts = 3;
        for (int attempt = 1;; ++attempt) {
            auto resolved = TRY(must_exist ? resolve_existing_scoped_path(target) : resolve_scoped_path(target));
            TRY(check_access(project, resolved, op));
            auto opened = open(resolved);
            if (opened || opened.error() != ELOOP || attempt == k_attempts)
                return Checked { std::move(resolved), std::move(opened) };
        }
    }

    // Steps shared by every read: resolve, check, then open the regular file itself.
    ScopedResult<OpenedFile> open_scoped_file(std::optional<std::string_view> project, std::string_view target)
    {
        // O_NONBLOCK keeps a FIFO from holding the worker at open; fstat then refuses it.
        auto checked = TRY(open_checked(project, target, "read", true, [](fs::path const& resolved) {
            return zv::fs::open_nofollow(resolved, O_RDONLY | O_NONBLOCK);
        }));
        auto const& resolved = checked.resolved;
        if (!checked.opened)
            return std::unexpected(io_error(resolved, "read: " + system_error(checked.opened.error())));
        int fd = checked.opened->get();
        struct stat opened;
        if (::fstat(fd, &opened) != 0)
            return std::unexpected(io_error(resolved, "metadata: " + system_error(errno)));
        if (!S_ISREG(opened.st_mode))
            return std::unexpected(io_error(resolved, "read: not a regular file"));
        // A secret under a second name (a hard link) is no less a secret.
        if (auto home = find_home_dir(); home && fs_permissions::is_home_secret_file(opened, *home)) {
            ScopedFsError e { ScopedFsError::Kind::Denied, path_text(resolved) };
            e.reason = fs_permissions::k_deny_reason;
            return std::unexpected(std::move(e));
        }
        return OpenedFile { resolved, std::move(*checked.opened), static_cast<uint64_t>(opened.st_size) };
    }

    // The whole file, refused above the read limit.
    ScopedResult<std::string> read_scoped_bytes(std::optional<std::string_view> project, std::string_view target)
    {
        auto file = TRY(open_scoped_file(project, target));
        auto const& resolved = file.resolved;
        int fd = file.fd.get();
        if (file.size > k_scoped_read_limit)
            return std::unexpected(too_large(resolved, file.size));
        // One byte past the limit is enough to know that a file grown since the check is too large.
        std::string bytes;
        bytes.resize(std::min<uint64_t>(file.size, k_scoped_read_limit) + 1);
        size_t filled = 0;
        while (filled <= k_scoped_read_limit) {
            if (filled == bytes.size())
                bytes.resize(std::min<size_t>(bytes.size() * 2, k_scoped_read_limit + 1));
            auto n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::unexpected(io_error(resolved, "read: " + system_error(errno)));
            if (n == 0)
                break;
            filled += static_cast<size_t>(n);
        }
        if (filled > k_scoped_read_limit) {
            struct stat now;
            return std::unexpected(too_large(resolved,
                ::fstat(fd, &now) == 0 ? std::max<uint64_t>(static_cast<uint64_t>(now.st_size), filled) : filled));
        }
        bytes.resize(filled);
        return bytes;
    }

} // namespace

std::string ScopedFsError::to_json() const
{
    // nlohmann::json keeps its keys sorted, which is the order the page expects.
    nlohmann::json j;
    switch (kind) {
    case Kind::Denied:
        j = { { "kind", "denied" }, { "path", path }, { "reason", reason } };
        break;
    case Kind::NeedsConsent:
        j = { { "kind", "needs_consent" }, { "path", path }, { "op", op } };
        break;
    case Kind::NotFound:
        j = { { "kind", "not_found" }, { "path", path } };
        break;
    case Kind::TooLarge:
        j = { { "kind", "too_large" }, { "path", path }, { "size_bytes", size_bytes }, { "max_bytes", max_bytes } };
        break;
    case Kind::Io:
        j = { { "kind", "io" }, { "path", path }, { "message", message } };
        break;
    case Kind::Exists:
        j = { { "kind", "exists" }, { "path", path } };
        break;
    }
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ScopedResult<std::string> read_file_scoped(std::optional<std::string_view> project, std::string_view target)
{
    auto bytes = TRY(read_scoped_bytes(project, target));
    if (!fs_permissions::is_valid_utf8(bytes)) {
        auto resolved = resolve_scoped_path(target).value_or(fs::path(std::string(target)));
        return std::unexpected(io_error(resolved, "read: stream did not contain valid UTF-8"));
    }
    return bytes;
}

ScopedResult<std::string> read_file_scoped_b64(std::optional<std::string_view> project, std::string_view target)
{
    return base64_encode(TRY(read_scoped_bytes(project, target)));
}

ScopedResult<ScopedSlice> read_file_scoped_range_b64(
    std::optional<std::string_view> project, std::string_view target, uint64_t offset, uint64_t length)
{
    auto file = TRY(open_scoped_file(project, target));
    std::string bytes;
    if (offset < file.size) {
        bytes.resize(std::min({ length, k_scoped_read_limit, file.size - offset }));
        size_t filled = 0;
        while (filled < bytes.size()) {
            auto n = ::pread(file.fd.get(), bytes.data() + filled, bytes.size() - filled,
                static_cast<off_t>(offset + filled));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::unexpected(io_error(file.resolved, "read: " + system_error(errno)));
            if (n == 0)
                break;
            filled += static_cast<size_t>(n);
        }
        bytes.resize(filled);
    }
    return ScopedSlice { file.size, base64_encode(bytes) };
}

ScopedResult<std::vector<DirEntry>> read_dir_scoped(std::optional<std::string_view> project, std::string_view target)
{
    auto checked = TRY(open_checked(project, target, "read", true,
        [](fs::path const& resolved) { return zv::fs::open_nofollow(resolved, O_RDONLY | O_DIRECTORY); }));
    auto const& resolved = checked.resolved;
    if (!checked.opened)
        return std::unexpected(io_error(resolved, "read_dir: " + system_error(checked.opened.error())));
    DIR* dir = ::fdopendir(checked.opened->get());
    if (!dir)
        return std::unexpected(io_error(resolved, "read_dir: " + system_error(errno)));
    checked.opened->release(); // closedir closes it now
    std::vector<DirEntry> rows;
    while (true) {
        errno = 0;
        auto* ent = ::readdir(dir);
        if (!ent) {
            int err = errno;
            ::closedir(dir);
            if (err != 0)
                return std::unexpected(io_error(resolved, "read_dir entry: " + system_error(err)));
            break;
        }
        std::string_view name = ent->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = ent->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                int err = errno;
                ::closedir(dir);
                return std::unexpected(io_error(resolved, "read_dir entry: " + system_error(err)));
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        rows.push_back({ fs_permissions::utf8_lossy(name), type != DT_DIR && type != DT_LNK, type == DT_DIR });
    }
    return rows;
}

ScopedResult<void> write_file_scoped(std::optional<std::string_view> project, std::string_view target,
    std::string_view content, bool base64, bool create_new)
{
    // A line break in a written name would forge lines wherever the name is listed or logged.
    if (target.find_first_of("\r\n") != std::string_view::npos)
        return std::unexpected(refused_path(target, "path holds a line break"));
    auto resolved = TRY(resolve_scoped_path(target));
    std::string decoded;
    if (base64) {
        auto bytes = base64_decode(content);
        if (!bytes)
            return std::unexpected(io_error(resolved, "base64: " + bytes.error()));
        decoded = std::move(*bytes);
    }
    std::string_view const bytes = base64 ? std::string_view(decoded) : content;
    // The folder is opened, and made where missing, from "/" without following a link; the file
    // is then written and renamed through that folder's descriptor.
    auto checked = TRY(open_checked(project, target, "write", false, [](fs::path const& resolved) {
        return zv::fs::open_dir_nofollow(resolved.parent_path(), true);
    }));
    resolved = std::move(checked.resolved);
    if (!checked.opened)
        return std::unexpected(io_error(resolved.parent_path(), "mkdir: " + system_error(checked.opened.error())));
    int const dir = checked.opened->get();
    auto const name = resolved.filename().string();
    if (name.empty())
        return std::unexpected(io_error(resolved, "write: " + system_error(EISDIR)));
    if (create_new) {
        auto created = zv::fs::write_new_only_at(dir, name, bytes);
        if (!created)
            return std::unexpected(io_error(resolved, "write: " + system_error(created.error())));
        if (!*created)
            return std::unexpected(ScopedFsError { ScopedFsError::Kind::Exists, path_text(resolved) });
        return {};
    }
    auto written = zv::fs::write_replacing_at(dir, name, bytes);
    if (!written)
        return std::unexpected(io_error(resolved, "write: " + system_error(written.error())));
    return {};
}

namespace {

    // Whether the judged path names something, probed from "/" without following a link. A link met
    // (a folder swapped since it was judged) sends the path back to be judged as that link.
    template<typename Judge>
    ScopedResult<bool> probe_judged(std::string_view target, Judge const& judge)
    {
        constexpr int k_attempts = 3;
        for (int attempt = 1;; ++attempt) {
            auto resolved = resolve_probe_path(target);
            TRY(judge(resolved));
            auto st = zv::fs::stat_nofollow(resolved);
            if (st || st.error() != ELOOP)
                return st.has_value();
            if (attempt == k_attempts)
                return false;
        }
    }

} // namespace

ScopedResult<bool> exists_scoped(std::optional<std::string_view> project, std::string_view target)
{
    if (target.find('\0') != std::string_view::npos)
        return std::unexpected(nul_in_path(target));
    return probe_judged(target, [&](fs::path const& resolved) { return check_access(project, resolved, "exists"); });
}

bool resolve_probe_exists(std::string_view target)
{
    if (target.find('\0') != std::string_view::npos)
        return false;
    auto found = probe_judged(target, [](fs::path const& resolved) -> ScopedResult<void> {
        if (fs_permissions::evaluate_path_access(std::nullopt, resolved).kind == FsPermissionVerdict::Kind::Denied)
            return std::unexpected(ScopedFsError { ScopedFsError::Kind::Denied, path_text(resolved) });
        return {};
    });
    return found.value_or(false);
}

std::string dir_entries_to_json(std::vector<DirEntry> const& entries)
{
    auto rows = nlohmann::ordered_json::array();
    for (auto const& e : entries)
        rows.push_back({ { "name", e.name }, { "is_file", e.is_file }, { "is_directory", e.is_directory } });
    return rows.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace zv::tools
