#include <conversations/atomic_write.hpp>

#include <cerrno>
#include <core/fs.hpp>
#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace zv::conversations {

namespace {

    std::mutex g_hook_mutex;
    BeforeRenameHook g_before_rename;

    struct OwnStamp {
        dev_t dev;
        ino_t ino;
        off_t size;
        struct timespec mtime;
        struct timespec ctime;
        std::string owner;

        bool same_file(struct stat const& st) const
        {
            return dev == st.st_dev && ino == st.st_ino && size == st.st_size && mtime.tv_sec == st.st_mtim.tv_sec
                && mtime.tv_nsec == st.st_mtim.tv_nsec && ctime.tv_sec == st.st_ctim.tv_sec
                && ctime.tv_nsec == st.st_ctim.tv_nsec;
        }
    };
    std::mutex g_stamp_mutex;
    std::unordered_map<std::string, OwnStamp> g_own_stamps;

    void unlink_quietly(std::filesystem::path const& path) { ::unlink(path.c_str()); }

    std::expected<void, IoError> create_folder(std::filesystem::path const& dir)
    {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec)
            return std::unexpected(io_error_from_errno(ec.value()));
        return {};
    }

    std::expected<void, IoError> write_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            auto n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return std::unexpected(io_error_from_errno(errno));
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

    // Every piece written, in order. Small pieces are gathered first, a megabyte at a time in a
    // buffer each writing thread keeps: the system copies a few large writes much faster than
    // many pieces, be they one call each or many to a call.
    std::expected<void, IoError> write_pieces(int fd, std::span<std::string_view const> pieces)
    {
        if (pieces.size() == 1)
            return write_all(fd, pieces[0]);
        constexpr size_t k_gather = 1024 * 1024;
        thread_local std::string gathered;
        gathered.clear();
        gathered.reserve(k_gather);
        for (auto piece : pieces) {
            if (gathered.size() + piece.size() > k_gather) {
                if (auto w = write_all(fd, gathered); !w)
                    return w;
                gathered.clear();
            }
            if (piece.size() >= k_gather) {
                if (auto w = write_all(fd, piece); !w)
                    return w;
                continue;
            }
            gathered += piece;
        }
        return write_all(fd, gathered);
    }

    std::expected<void, IoError> write_and_flush(std::filesystem::path const& temp, std::span<std::string_view const> pieces,
        Durability durability, BeforePublish const* before_publish)
    {
        // A cache file found under the temporary name (a sidecar set aside by its save) is
        // written over and cut to size, so that it keeps its place on disk.
        bool reuse = durability == Durability::Cache;
        zv::fs::UniqueFd f { ::open(temp.c_str(), O_WRONLY | O_CREAT | (reuse ? 0 : O_TRUNC) | O_CLOEXEC, 0644) };
        if (!f)
            return std::unexpected(io_error_from_errno(errno));
        if (auto written = write_pieces(f.get(), pieces); !written)
            return written;
        if (reuse) {
            off_t size = 0;
            for (auto piece : pieces)
                size += static_cast<off_t>(piece.size());
            if (::ftruncate(f.get(), size) != 0)
                return std::unexpected(io_error_from_errno(errno));
        }
        // The rename must never publish a file whose bytes are not yet on disk.
        if (durability == Durability::Flushed && ::fsync(f.get()) != 0)
            return std::unexpected(io_error_from_errno(errno));
        if (before_publish && *before_publish && !(*before_publish)())
            return std::unexpected(IoError { ECANCELED, "refused before publishing" });
        if (::close(f.release()) != 0)
            return std::unexpected(io_error_from_errno(errno));
        return {};
    }

    // Makes the rename itself durable, so an acknowledged save survives a crash.
    void flush_folder(std::filesystem::path const& dir)
    {
        zv::fs::UniqueFd d { ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
        if (d)
            ::fsync(d.get());
    }

} // namespace

double elapsed_ms(std::chrono::steady_clock::time_point since)
{
    auto d = std::chrono::steady_clock::now() - since;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

void set_before_rename_hook_for_tests(BeforeRenameHook hook)
{
    std::lock_guard lock(g_hook_mutex);
    g_before_rename = std::move(hook);
}

std::filesystem::path atomic_temp_path(std::filesystem::path const& target)
{
    auto name = target.filename();
    auto stem = name.extension().empty() ? name.string() : name.stem().string();
    // A thread writes one file at a time, so its id keeps concurrent writers apart; a name used
    // again, save after save, costs the folder less than a new one each time.
    auto unique = fmt::format("{}-{}", ::getpid(), ::gettid());
    return target.parent_path() / fmt::format("{}.json.{}.tmp", stem, unique);
}

std::expected<AtomicWriteTiming, IoError> write_file_atomic(
    std::filesystem::path const& target, std::string_view bytes, Durability durability, BeforePublish const& before_publish)
{
    return write_file_atomic(target, std::span<std::string_view const>(&bytes, 1), durability, before_publish);
}

std::expected<AtomicWriteTiming, IoError> write_file_atomic(std::filesystem::path const& target,
    std::span<std::string_view const> pieces, Durability durability, BeforePublish const& before_publish)
{
    auto dir = target.parent_path();
    if (dir.empty() || !target.has_filename())
        return std::unexpected(IoError { EINVAL, "conversation path sans dossier parent" });
    auto temp = atomic_temp_path(target);
    AtomicWriteTiming timing;
    for (;;) {
        auto t0 = std::chrono::steady_clock::now();
        auto made = create_folder(dir);
        timing.dir_ms += elapsed_ms(t0);
        if (!made)
            return std::unexpected(made.error());

        auto t1 = std::chrono::steady_clock::now();
        // The check runs once, with the first attempt's bytes.
        auto written = write_and_flush(temp, pieces, durability, timing.attempts == 1 ? &before_publish : nullptr);
        timing.write_ms += elapsed_ms(t1);
        if (!written) {
            unlink_quietly(temp);
            return std::unexpected(written.error());
        }

        {
            std::lock_guard lock(g_hook_mutex);
            if (g_before_rename)
                g_before_rename(temp, timing.attempts);
        }
        auto t2 = std::chrono::steady_clock::now();
        // Replacing a file needs no folder flush: its bytes are on disk, so a crash leaves the
        // old or the new content whole. A new name is flushed, or a crash could lose the file.
        bool replaces = durability == Durability::Flushed && ::access(target.c_str(), F_OK) == 0;
        int rc = ::rename(temp.c_str(), target.c_str());
        int err = errno;
        if (rc == 0 && durability == Durability::Flushed && !replaces)
            flush_folder(dir);
        timing.rename_ms += elapsed_ms(t2);
        if (rc == 0)
            return timing;
        auto failure = io_error_from_errno(err);
        if (timing.attempts == 1 && failure.not_found()) {
            timing.attempts = 2;
            continue;
        }
        unlink_quietly(temp);
        return std::unexpected(failure);
    }
}

void note_own_write(std::filesystem::path const& path, std::string const& owner)
{
    struct stat st;
    bool known = ::stat(path.c_str(), &st) == 0;
    std::lock_guard lock(g_stamp_mutex);
    if (!known) {
        g_own_stamps.erase(path.string());
        return;
    }
    g_own_stamps.insert_or_assign(path.string(), OwnStamp { st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, owner });
}

std::optional<std::string> own_write_owner(std::filesystem::path const& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    std::lock_guard lock(g_stamp_mutex);
    auto found = g_own_stamps.find(path.string());
    if (found == g_own_stamps.end() || !found->second.same_file(st))
        return std::nullopt;
    return found->second.owner;
}

std::expected<bool, IoError> write_file_atomic_new(std::filesystem::path const& target, std::string_view bytes,
    std::function<bool(std::filesystem::path const&)> const& may_replace)
{
    auto dir = target.parent_path();
    if (dir.empty() || !target.has_filename())
        return std::unexpected(IoError { EINVAL, "conversation path sans dossier parent" });
    if (auto made = create_folder(dir); !made)
        return std::unexpected(made.error());
    auto temp = atomic_temp_path(target);
    if (auto written = write_and_flush(temp, std::span<std::string_view const>(&bytes, 1), Durability::Flushed, nullptr); !written) {
        unlink_quietly(temp);
        return std::unexpected(written.error());
    }
    // A link publishes the whole file under its name, and refuses a name that is taken.
    bool published = ::link(temp.c_str(), target.c_str()) == 0;
    int err = errno;
    if (!published && err == EEXIST && may_replace(target)) {
        if (::rename(temp.c_str(), target.c_str()) == 0) {
            flush_folder(dir);
            return true;
        }
        err = errno;
    }
    unlink_quietly(temp);
    if (published) {
        flush_folder(dir);
        return true;
    }
    if (err == EEXIST)
        return false;
    return std::unexpected(io_error_from_errno(err));
}

} // namespace zv::conversations
