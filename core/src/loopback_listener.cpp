#include <core/loopback_listener.hpp>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zv {

namespace {

    // A browser sends its request line at once; a peer that trickles cannot hold the wait.
    constexpr int k_read_wait_ms = 5000;
    constexpr size_t k_max_head = 16 * 1024;

    std::string read_target(int conn)
    {
        std::string head;
        char buf[2048];
        while (head.size() < k_max_head && head.find("\r\n") == std::string::npos) {
            pollfd p { conn, POLLIN, 0 };
            if (::poll(&p, 1, k_read_wait_ms) <= 0)
                break;
            auto n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            head.append(buf, static_cast<size_t>(n));
        }
        auto line = std::string_view(head).substr(0, head.find("\r\n"));
        auto first = line.find(' ');
        if (first == std::string_view::npos)
            return {};
        auto rest = line.substr(first + 1);
        return std::string(rest.substr(0, rest.find(' ')));
    }

} // namespace

LoopbackRequest::LoopbackRequest(int fd, std::string target)
    : m_fd(fd)
    , m_target(std::move(target))
{
}

LoopbackRequest::LoopbackRequest(LoopbackRequest&& other) noexcept
    : m_fd(other.m_fd)
    , m_target(std::move(other.m_target))
{
    other.m_fd = -1;
}

LoopbackRequest::~LoopbackRequest()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void LoopbackRequest::answer_html(std::string_view body)
{
    auto reply = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                             "Connection: close\r\n\r\n{}",
        body.size(), body);
    size_t sent = 0;
    while (m_fd >= 0 && sent < reply.size()) {
        auto n = ::send(m_fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

LoopbackListener::LoopbackListener(int fd, uint16_t port)
    : m_fd(fd)
    , m_port(port)
{
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : m_fd(other.m_fd)
    , m_port(other.m_port)
{
    other.m_fd = -1;
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Result<LoopbackListener> LoopbackListener::bind(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return make_error(std::strerror(errno));
    LoopbackListener listener(fd, port);
    int one = 1;
    // A new sign-in may bind while an old connection lingers in TIME_WAIT; a live listener
    // still refuses it.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 8) != 0)
        return make_error(std::strerror(errno));
    socklen_t len = sizeof at;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
        return make_error(std::strerror(errno));
    listener.m_port = ntohs(at.sin_port);
    return listener;
}

Result<std::optional<LoopbackRequest>> LoopbackListener::next(std::chrono::milliseconds wait)
{
    if (m_fd < 0)
        return make_error("listener closed");
    pollfd p { m_fd, POLLIN, 0 };
    int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, wait.count())));
    if (ready < 0) {
        if (errno == EINTR)
            return std::optional<LoopbackRequest> {};
        return make_error(std::strerror(errno));
    }
    if (ready == 0)
        return std::optional<LoopbackRequest> {};
    int conn = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0)
        return std::optional<LoopbackRequest> {};
    auto target = read_target(conn);
    return std::optional<LoopbackRequest> { LoopbackRequest(conn, std::move(target)) };
}

} // namespace zv
