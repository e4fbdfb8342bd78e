#include <conversations/atomic_write.hpp>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zv::conversations {

namespace {

    std::mutex g_hook_mutex;
    BeforeRenameHook g_before_rename;
    std::atomic<uint64_t> g_temp_counter { 0 };

    struct Fd {
        int fd { -1 };
        ~Fd()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };

    std::expected<void, IoError> create_folder(std::filesystem::path const& dir)
    {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec)
            return std::unexpected(io_error_from_errno(ec.value()));
        return {};
    }

    std::expected<void, IoError> write_and_flush(std::filesystem::path const& temp, std::string_view bytes)
    {
        Fd f { ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) };
        if (f.fd < 0)
            return std::unexpected(io_error_from_errno(errno));
        size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return std::unexpected(io_error_from_errno(errno));
            }
            done += static_cast<size_t>(n);
        }
        // The rename must never publish a file whose bytes are not yet on disk.
        if (::fsync(f.fd) != 0)
            return std::unexpected(io_error_from_errno(errno));
        int fd = std::exchange(f.fd, -1);
        if (::close(fd) != 0)
            return std::unexpected(io_error_from_errno(errno));
        return {};
    }

    // Makes the rename itself durable, so an acknowledged save survives a crash.
    void flush_folder(std::filesystem::path const& dir)
    {
        Fd d { ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
        if (d.fd >= 0)
            ::fsync(d.fd);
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
    auto unique = fmt::format("{}-{}", ::getpid(), g_temp_counter.fetch_add(1, std::memory_order_relaxed));
    return target.parent_path() / fmt::format("{}.json.{}.tmp", stem, unique);
}

std::expected<AtomicWriteTiming, IoError> write_file_atomic(std::filesystem::path const& target, std::string_view bytes)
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
        auto written = write_and_flush(temp, bytes);
        timing.write_ms += elapsed_ms(t1);
        if (!written)
            return std::unexpected(written.error());

        {
            std::lock_guard lock(g_hook_mutex);
            if (g_before_rename)
                g_before_rename(temp, timing.attempts);
        }
        auto t2 = std::chrono::steady_clock::now();
        int rc = ::rename(temp.c_str(), target.c_str());
        int err = errno;
        if (rc == 0)
            flush_folder(dir);
        timing.rename_ms += elapsed_ms(t2);
        if (rc == 0)
            return timing;
        auto failure = io_error_from_errno(err);
        if (timing.attempts == 1 && failure.not_found()) {
            timing.attempts = 2;
            continue;
        }
        return std::unexpected(failure);
    }
}

} // namespace zv::conversations
