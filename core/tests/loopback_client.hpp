#pragma once
// A browser's side of a loopback listener, over plain sockets: one request, its page back, or a
// client that sends its request a byte at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace zv::testing {

enum class Loopback { V4, V6 };

// The loopback address of one family with `port`; `size` is the length to pass on.
inline sockaddr_storage loopback_address(Loopback at, uint16_t port, socklen_t& size)
{
    sockaddr_storage any {};
    if (at == Loopback::V6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&any);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_addr = in6addr_loopback;
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&any);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof *a;
    }
    return any;
}

// A connected socket, or -1.
inline int connect_loopback(Loopback at, uint16_t port)
{
    int fd = ::socket(at == Loopback::V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    socklen_t size = 0;
    auto address = loopback_address(at, port, size);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline std::string request_for(std::string_view target)
{
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

// The body answered for `target`; empty when nothing answered within a generous bound.
inline std::string loopback_get(uint16_t port, std::string_view target, Loopback at = Loopback::V4)
{
    int fd = connect_loopback(at, port);
    if (fd < 0)
        return {};
    auto request = request_for(target);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    for (;;) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 60'000) <= 0)
            break;
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    auto body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// Sends `bytes` one a second until they are all sent or the listener closes the connection.
// Answers how many it sent before the close was seen.
inline size_t trickle(uint16_t port, std::string_view bytes)
{
    int fd = connect_loopback(Loopback::V4, port);
    if (fd < 0)
        return 0;
    size_t sent = 0;
    for (; sent < bytes.size(); ++sent) {
        if (::send(fd, bytes.data() + sent, 1, MSG_NOSIGNAL) != 1)
            break;
        // A closed connection shows as readable with nothing to read.
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 1000) > 0) {
            char c;
            if (::recv(fd, &c, 1, MSG_DONTWAIT) <= 0)
                break;
        }
    }
    ::close(fd);
    return sent;
}

} // namespace zv::testing
