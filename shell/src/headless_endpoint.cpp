#include <shell/headless_endpoint.hpp>

#include <shell/app.hpp>

#include <core/fs.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zv::shell {

namespace {

// A burst of the page's calls must not meet refused connections and wait for a retry.
constexpr int k_backlog = 512;

} // namespace

Result<LoopbackListener> LoopbackListener::open()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return make_error(fmt::format("cannot listen on 127.0.0.1: {}", std::strerror(errno)));
    LoopbackListener listener(fd, 0);
    // Accepted sockets inherit it: an answer on a reused connection must not wait for the
    // client's delayed acknowledgement.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, k_backlog) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return make_error(fmt::format("cannot listen on 127.0.0.1: {}", std::strerror(errno)));
    listener.m_port = ntohs(addr.sin_port);
    return listener;
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_port(other.m_port)
{
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_port = other.m_port;
    }
    return *this;
}

LoopbackListener::~LoopbackListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int LoopbackListener::release() { return std::exchange(m_fd, -1); }

std::filesystem::path headless_endpoint_path(App const& app) { return app.app_data_dir() / "shell-endpoint.json"; }

Result<void> write_headless_endpoint(App const& app, int port, std::map<std::string, std::string> const& window_urls)
{
    nlohmann::ordered_json record;
    record["address"] = fmt::format("http://127.0.0.1:{}/", port);
    record["port"] = port;
    record["key"] = app.invoke_key();
    record["pid"] = ::getpid();
    record["windows"] = window_urls;
    ::chmod(app.app_data_dir().c_str(), 0700);
    // It names this run's port and key: a power loss ends the run it describes, so the start
    // does not wait for the disk.
    return zv::fs::atomic_write(headless_endpoint_path(app), record.dump(2) + "\n", 0600, zv::fs::Flush::visible_only);
}

} // namespace zv::shell
