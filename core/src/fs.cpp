#include <core/fs.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::fs {

namespace {

std::string errno_text(std::string_view what, std::filesystem::path const& path)
{
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

struct Fd {
    int fd { -1 };
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::string os_cause(std::string const& message)
{
    auto at = message.rfind(": ");
    return at == std::string::npos ? message : message.substr(at + 2);
}

Result<void> atomic_write(std::filesystem::path const& path, std::string_view bytes, unsigned mode, Flush flush)
{
    auto dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    thread_local std::mt19937_64 rng { std::random_device {}() };
    auto tmp = dir / fmt::format(".{}.tmp-{}-{:x}", path.filename().string(), ::getpid(), rng());
    {
        Fd f { ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode) };
        if (f.fd < 0)
            return make_error(errno_text("cannot create", tmp));
        size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                auto err = errno_text("cannot write", tmp);
                ::unlink(tmp.c_str());
                return make_error(err);
            }
            done += static_cast<size_t>(n);
        }
        if (flush == Flush::durable && ::fsync(f.fd) != 0) {
            auto err = errno_text("cannot flush", tmp);
            ::unlink(tmp.c_str());
            return make_error(err);
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        auto err = errno_text("cannot rename onto", path);
        ::unlink(tmp.c_str());
        return make_error(err);
    }
    return {};
}

Result<std::string> read_file(std::filesystem::path const& path)
{
    Fd f { ::open(path.c_str(), O_RDONLY | O_CLOEXEC) };
    if (f.fd < 0)
        return make_error(errno_text("cannot open", path));
    std::string out;
    char buf[65536];
    for (;;) {
        auto n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return make_error(errno_text("cannot read", path));
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

Result<void> create_dirs(std::filesystem::path const& path, unsigned mode)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return {};
    if (path.has_parent_path() && path.parent_path() != path)
        TRY(create_dirs(path.parent_path(), mode));
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return make_error(errno_text("cannot create folder", path));
    return {};
}

} // namespace zv::fs
