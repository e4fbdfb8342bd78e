/*
 * Serves HTTP on the loopback addresses just far enough to read a request's target and answer it
 * with a page of HTML. bind opens the sockets; next then runs a poll loop that accepts
 * connections, gathers their heads in m_reading and drops the late ones, all on the calling thread
 * and without a lock. A connection whose head is finished leaves m_reading, and its descriptor
 * passes to a LoopbackRequest, which closes it. Descriptors the listener still holds are closed by
 * close, which the destructor also runs.
 */
#include <core/loopback_listener.hpp>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace zv {

namespace {

    using Clock = std::chrono::steady_clock;

    // Bytes of head kept for one connection; at 16384 read_some stops reading and works with what
    // it has.
    constexpr size_t k_max_head = 16 * 1024;
    // More connections at once than a browser opens; the oldest gives way to a new one.
    constexpr size_t k_max_reading = 32;
    // A closed reader must not hold the thread that answers it.
    constexpr timeval k_send_wait { 5, 0 };
    // Port 0 on both addresses: another process may take the IPv6 twin of the chosen port first.
    constexpr int k_dual_attempts = 16;

    // Closes the socket on the early returns of listen_on. release hands the descriptor out and
    // leaves -1, so the destructor then does nothing.
    struct Fd {
        int fd { -1 };
        explicit Fd(int f)
            : fd(f)
        {
        }
        Fd(Fd const&) = delete;
        ~Fd()
        {
            if (fd >= 0)
                ::close(fd);
        }
        int release() { return std::exchange(fd, -1); }
    };

    std::string address_text(bool ipv6, uint16_t port)
    {
        return ipv6 ? fmt::format("[::1]:{}", port) : fmt::format("127.0.0.1:{}", port);
    }

    // The listening socket, or the errno that refused it.
    std::expected<int, int> listen_on(bool ipv6, uint16_t port)
    {
        Fd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.fd < 0)
            return std::unexpected(errno);
        int one = 1;
        // A new sign-in may bind while an old connection lingers in TIME_WAIT; a live listener
        // still refuses it.
        ::setsockopt(fd.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        int rc;
        if (ipv6) {
            ::setsockopt(fd.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            sockaddr_in6 at {};
            at.sin6_family = AF_INET6;
            at.sin6_port = htons(port);
            at.sin6_addr = in6addr_loopback;
            rc = ::bind(fd.fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        } else {
            sockaddr_in at {};
            at.sin_family = AF_INET;
            at.sin_port = htons(port);
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            rc = ::bind(fd.fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        }
        if (rc != 0 || ::listen(fd.fd, 16) != 0)
            return std::unexpected(errno);
        return fd.release();
    }

    // Reads an IPv4 address, so it must be given the IPv4 socket. 0 can stand for failure because
    // a bound socket has a nonzero port; errno then still holds the cause for bind.
    uint16_t bound_port(int fd)
    {
        sockaddr_in at {};
        socklen_t len = sizeof at;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
            return 0;
        return ntohs(at.sin_port);
    }

    // No IPv6 loopback on this machine: nobody can listen there either.
    bool no_ipv6_loopback(int error) { return error == EAFNOSUPPORT || error == EADDRNOTAVAIL; }

    // Takes the second word of the request line: "GET /cb?code=1 HTTP/1.1" gives "/cb?code=1".
    // Without a line end or a first space the result is empty.
    std::string target_of(std::string_view head)
    {
        auto end = head.find("\r\n");
        if (end == std::string_view::npos)
            return {};
        auto line = head.substr(0, end);
        auto first = line.find(' ');
        if (first == std::string_view::npos)
            return {};
        auto rest = line.substr(first + 1);
        return std::string(rest.substr(0, rest.find(' ')));
    }

    int ms_until(Clock::time_point at)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
        // The cast drops the fraction of a millisecond, so 1 is added: with 0.4 ms left poll waits
        // 1 ms instead of spinning on 0. A wait above 60 seconds is cut, and next simply polls
        // again.
        return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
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
    // Ownership has moved, so the old request must not close the descriptor too.
    other.m_fd = -1;
}

LoopbackRequest::~LoopbackRequest()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Relies on read_some having made the socket blocking with a send timeout: when a reader stalls,
// send fails and the rest of the reply is given up.
void LoopbackRequest::answer_html(std::string_view body)
{
    auto reply = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                             "Connection: close\r\n\r\n{}",
        body.size(), body);
    size_t sent = 0;
    while (m_fd >= 0 && sent < reply.size()) {
        // MSG_NOSIGNAL turns a vanished reader into an error return instead of a SIGPIPE. send may
        // take only part of the reply, so the loop goes on from sent.
        auto n = ::send(m_fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : m_fds(std::move(other.m_fds))
    , m_reading(std::move(other.m_reading))
    , m_port(other.m_port)
    , m_head_wait(other.m_head_wait)
{
    // Both lists must end up empty, or the old listener's destructor would close descriptors that
    // the new one owns.
    other.m_fds.clear();
    other.m_reading.clear();
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close()
{
    for (int fd : m_fds)
        ::close(fd);
    m_fds.clear();
    for (auto const& r : m_reading)
        ::close(r.fd);
    m_reading.clear();
}

std::expected<LoopbackListener, LoopbackBindFailure> LoopbackListener::bind(uint16_t port, LoopbackHosts hosts)
{
    for (int attempt = 0;; ++attempt) {
        LoopbackListener listener;
        auto v4 = listen_on(false, port);
        if (!v4)
            return std::unexpected(LoopbackBindFailure { address_text(false, port), std::strerror(v4.error()) });
        // Stored at once, so that a later return or retry closes the socket through the listener's
        // destructor.
        listener.m_fds.push_back(*v4);
        listener.m_port = bound_port(*v4);
        if (listener.m_port == 0)
            return std::unexpected(LoopbackBindFailure { address_text(false, port), std::strerror(errno) });
        if (hosts == LoopbackHosts::Ipv4)
            return listener;
        // Asks for the port that IPv4 really got: if port 0 led to 40000, IPv6 must have 40000
        // too.
        auto v6 = listen_on(true, listener.m_port);
        if (v6) {
            listener.m_fds.push_back(*v6);
            return listener;
        }
        if (no_ipv6_loopback(v6.error()))
            return listener;
        // Another try helps only when the system chose the port and its IPv6 twin is taken. A
        // fixed port fails at once, and the 16th attempt reports its error.
        if (port != 0 || v6.error() != EADDRINUSE || attempt + 1 == k_dual_attempts)
            return std::unexpected(LoopbackBindFailure { address_text(true, listener.m_port), std::strerror(v6.error()) });
    }
}

void LoopbackListener::accept_from(int listening)
{
    int conn = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0)
        return;
    // New entries go to the end and erasing keeps the order, so index 0 is the oldest.
    if (m_reading.size() >= k_max_reading)
        drop(0);
    m_reading.push_back({ conn, {}, Clock::now() + m_head_wait });
}

// Later entries move down by one, so a loop that drops must run from the end.
void LoopbackListener::drop(size_t index)
{
    ::close(m_reading[index].fd);
    m_reading.erase(m_reading.begin() + static_cast<std::ptrdiff_t>(index));
}

// An empty result means that more bytes are needed or that the connection was dropped, so index
// must not be used again afterwards.
std::optional<LoopbackRequest> LoopbackListener::read_some(size_t index)
{
    auto& r = m_reading[index];
    char buf[2048];
    // The size asked for is never 0, which would look like a closed peer: a head that reaches the
    // limit leaves the list below.
    auto n = ::recv(r.fd, buf, std::min(sizeof buf, k_max_head - r.head.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return std::nullopt;
    if (n <= 0) {
        drop(index);
        return std::nullopt;
    }
    r.head.append(buf, static_cast<size_t>(n));
    if (r.head.find("\r\n\r\n") == std::string::npos && r.head.size() < k_max_head)
        return std::nullopt;
    // Complete, or as long as a head may be: answered for its request line.
    int fd = r.fd;
    // Must come before the erase, which destroys the entry r refers to. The erase leaves the
    // descriptor open for the request.
    auto target = target_of(r.head);
    m_reading.erase(m_reading.begin() + static_cast<std::ptrdiff_t>(index));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &k_send_wait, sizeof k_send_wait);
    return LoopbackRequest(fd, std::move(target));
}

// An empty optional means that the wait ran out. The clock is checked after the poll, so a zero or
// negative wait still gets one pass.
Result<std::optional<LoopbackRequest>> LoopbackListener::next(std::chrono::milliseconds wait)
{
    if (m_fds.empty())
        return make_error("listener closed");
    auto until = Clock::now() + std::max(wait, std::chrono::milliseconds(0));
    for (;;) {
        auto now = Clock::now();
        for (size_t i = m_reading.size(); i-- > 0;) {
            if (m_reading[i].deadline <= now)
                drop(i);
        }
        auto wake = until;
        std::vector<pollfd> polled;
        // Listening sockets take the first places and connections follow in the order of
        // m_reading. With 2 listeners, polled[3] is m_reading[1].
        for (int fd : m_fds)
            polled.push_back({ fd, POLLIN, 0 });
        for (auto const& r : m_reading) {
            polled.push_back({ r.fd, POLLIN, 0 });
            // Waking at the earliest head deadline lets the next round drop a silent connection on
            // time.
            wake = std::min(wake, r.deadline);
        }
        int ready = ::poll(polled.data(), polled.size(), ms_until(wake));
        if (ready < 0 && errno != EINTR)
            return make_error(std::strerror(errno));
        if (ready > 0) {
            // Connections first, by index from the end, so that a finished one can leave the list.
            for (size_t i = polled.size(); i-- > m_fds.size();) {
                // Hang-ups and errors pass this test too; read_some drops the connection when recv
                // reports them.
                if (polled[i].revents == 0)
                    continue;
                if (auto done = read_some(i - m_fds.size()))
                    return std::optional<LoopbackRequest> { std::move(*done) };
            }
            // Accepting comes last because it changes m_reading, which would break its match with
            // polled.
            for (size_t i = 0; i < m_fds.size(); ++i) {
                if (polled[i].revents & POLLIN)
                    accept_from(m_fds[i]);
            }
        }
        if (Clock::now() >= until)
            return std::optional<LoopbackRequest> {};
    }
}

} // namespace zv
