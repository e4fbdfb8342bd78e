#include <app/instance_lock.hpp>

#include <core/paths.hpp>
#include <shell/app.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <chrono>
#include <functional>
#include <poll.h>
#include <memory>
#include <string>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace zv::app {

namespace {

constexpr char k_lock_name[] = "instance.lock";
// The first instance answers a raise once its main thread has shown the window; one that is
// ending never does. How long a later start waits for that answer, then for the lock.
constexpr int k_raise_answer_ms = 2000;
constexpr auto k_lock_wait = std::chrono::seconds(5);
constexpr auto k_lock_poll = std::chrono::milliseconds(100);
constexpr auto k_raised_watch = std::chrono::milliseconds(2000);
constexpr char k_raised[] = "raised\n";

// A socket closed whoever ends up holding it last: the raise task may never run.
struct ClientSocket {
    int fd;
    ~ClientSocket() { ::close(fd); }
};

// An abstract socket (no file to write or leave behind), named after the folder.
sockaddr_un raise_address(std::filesystem::path const& data_dir, socklen_t& length)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    auto name = "zentrova-instance-" + std::to_string(std::hash<std::string> {}(data_dir.string()));
    std::memcpy(addr.sun_path + 1, name.data(), std::min(name.size(), sizeof addr.sun_path - 2));
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof addr.sun_path - 2));
    return addr;
}

// True when the first instance said it raised its window: it is running, not ending.
bool first_instance_raised(std::filesystem::path const& data_dir)
{
    socklen_t length;
    auto addr = raise_address(data_dir, length);
    ClientSocket socket { ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) };
    if (socket.fd < 0)
        return false;
    if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&addr), length) != 0
        || ::send(socket.fd, "raise\n", 6, MSG_NOSIGNAL) != 6)
        return false;
    std::string answer;
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_raise_answer_ms);
    while (answer.size() < sizeof k_raised - 1) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p { socket.fd, POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[16];
        auto n = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer.starts_with(k_raised);
}

int listen_for_raise(std::filesystem::path const& data_dir)
{
    socklen_t length;
    auto addr = raise_address(data_dir, length);
    // An instance that just ended may hold the name for a moment after its lock went.
    for (int attempt = 0; attempt < 20; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0 && ::listen(fd, 4) == 0)
            return fd;
        int const error = errno;
        ::close(fd);
        if (error != EADDRINUSE)
            return -1;
        std::this_thread::sleep_for(k_lock_poll);
    }
    return -1;
}

// Waits a few seconds for an ending instance's lock; false when it stays held.
bool lock_within_wait(int fd, std::chrono::milliseconds wait = k_lock_wait)
{
    auto const until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(k_lock_poll);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
    }
    return false;
}

} // namespace

InstanceLock::InstanceLock(int fd, int listener)
    : m_fd(fd)
    , m_listener(listener)
{
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_listener(std::exchange(other.m_listener, -1))
{
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept
{
    std::swap(m_fd, other.m_fd);
    std::swap(m_listener, other.m_listener);
    return *this;
}

InstanceLock::~InstanceLock()
{
    // The raise thread owns the listener once started; the lock goes with the process.
    if (m_listener >= 0)
        ::close(m_listener);
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<InstanceLock> InstanceLock::acquire(std::filesystem::path const& data_dir)
{
    auto const path = data_dir / k_lock_name;
    // Opened without creating first: a second start must not write into the folder.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(data_dir, ec);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0) {
        spdlog::warn("[app] instance lock {}: {}", path.string(), std::strerror(errno));
        return InstanceLock(-1, -1);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int const error = errno;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            spdlog::warn("[app] instance lock {}: {}", path.string(), std::strerror(error));
            return InstanceLock(-1, -1);
        }
        // A first instance that does not answer may be ending: its lock goes with it. One that
        // answered may have been told to stop just then (a signal races the answer): a moment's
        // watch of the lock tells the two apart.
        bool const running = first_instance_raised(data_dir) ? !lock_within_wait(fd, k_raised_watch) : !lock_within_wait(fd);
        if (running) {
            ::close(fd);
            return std::nullopt;
        }
    }
    return InstanceLock(fd, listen_for_raise(data_dir));
}

void InstanceLock::answer_raise_requests(shell::App& app)
{
    int listener = std::exchange(m_listener, -1);
    if (listener < 0)
        return;
    std::thread([listener, &app] {
        zv::set_current_thread_name("instance-raise");
        for (;;) {
            int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                break;
            }
            // Only this user's processes may ask; anything else is ignored.
            ucred peer {};
            socklen_t length = sizeof peer;
            bool const ours = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
            timeval wait { 1, 0 };
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            auto socket = std::make_shared<ClientSocket>(client);
            char buffer[16] = {};
            auto n = ours ? ::recv(client, buffer, sizeof buffer - 1, 0) : -1;
            if (n >= 5 && std::string_view(buffer, 5) == "raise") {
                // Answered from the main thread: an instance already ending never gets to it.
                app.run_on_main([&app, socket] {
                    // An instance told to stop does not say it raised its window: the second
                    // start waits for the lock instead.
                    if (shell::App::stop_signal_received())
                        return;
                    if (auto window = app.window("main")) {
                        (void)window->show();
                        (void)window->set_focus();
                    }
                    [[maybe_unused]] auto sent = ::send(socket->fd, k_raised, sizeof k_raised - 1, MSG_NOSIGNAL);
                });
            }
        }
        ::close(listener);
    }).detach();
}

} // namespace zv::app
