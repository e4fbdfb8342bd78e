// The loopback listener holds every address a `localhost` redirect may reach, and a client that
// trickles its request holds only its own connection, for its own deadline.
#include <core/loopback_listener.hpp>

#include "loopback_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

namespace {

using zv::LoopbackHosts;
using zv::LoopbackListener;
using zv::testing::Loopback;

// Another local process listening on one loopback address, on a port the system chose.
class Squatter {
public:
    explicit Squatter(Loopback at, uint16_t port = 0)
    {
        m_fd = ::socket(at == Loopback::V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        if (at == Loopback::V6)
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        socklen_t size = 0;
        auto address = zv::testing::loopback_address(at, port, size);
        int rc = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size);
        if (rc != 0 || ::listen(m_fd, 4) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        sockaddr_storage got {};
        socklen_t len = sizeof got;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&got), &len);
        m_port = at == Loopback::V6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port)
                                    : ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port);
    }
    ~Squatter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool held() const { return m_fd >= 0; }
    uint16_t port() const { return m_port; }

private:
    int m_fd { -1 };
    uint16_t m_port { 0 };
};

// Requests until one for `target` arrives, answered with its own target; false past a generous bound.
bool serve_until(LoopbackListener& listener, std::string const& target)
{
    for (int i = 0; i < 300; ++i) {
        auto next = listener.next(std::chrono::milliseconds(200));
        if (!next)
            return false;
        if (!*next)
            continue;
        (*next)->answer_html((*next)->target());
        if ((*next)->target() == target)
            return true;
    }
    return false;
}

} // namespace

TEST(LoopbackListener, APortHeldOnEitherLoopbackAddressRefusesALocalhostListener)
{
    Squatter v6(Loopback::V6);
    if (!v6.held())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    auto refused = LoopbackListener::bind(v6.port(), LoopbackHosts::Ipv4AndIpv6);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().address, "[::1]:" + std::to_string(v6.port()));
    EXPECT_EQ(refused.error().cause, std::strerror(EADDRINUSE));
    // 127.0.0.1 alone is free: a listener that holds only it still binds.
    EXPECT_TRUE(LoopbackListener::bind(v6.port(), LoopbackHosts::Ipv4));

    Squatter v4(Loopback::V4);
    ASSERT_TRUE(v4.held());
    auto also_refused = LoopbackListener::bind(v4.port(), LoopbackHosts::Ipv4AndIpv6);
    ASSERT_FALSE(also_refused);
    EXPECT_EQ(also_refused.error().address, "127.0.0.1:" + std::to_string(v4.port()));
}

TEST(LoopbackListener, ALocalhostListenerAnswersOnBothAddresses)
{
    if (!Squatter(Loopback::V6).held())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    for (uint16_t asked : { uint16_t(0), Squatter(Loopback::V4).port() }) {
        auto listener = LoopbackListener::bind(asked, LoopbackHosts::Ipv4AndIpv6);
        ASSERT_TRUE(listener) << listener.error().address << " " << listener.error().cause;
        if (asked != 0) {
            EXPECT_EQ(listener->port(), asked);
        }
        std::string over_v4, over_v6;
        std::thread browser([&, port = listener->port()] {
            over_v6 = zv::testing::loopback_get(port, "/v6", Loopback::V6);
            over_v4 = zv::testing::loopback_get(port, "/v4", Loopback::V4);
        });
        EXPECT_TRUE(serve_until(*listener, "/v6"));
        EXPECT_TRUE(serve_until(*listener, "/v4"));
        browser.join();
        EXPECT_EQ(over_v6, "/v6");
        EXPECT_EQ(over_v4, "/v4");
        // Closed, the port is free on both addresses again.
        auto port = listener->port();
        listener->close();
        EXPECT_TRUE(LoopbackListener::bind(port, LoopbackHosts::Ipv4AndIpv6));
    }
}

TEST(LoopbackListener, ATricklingClientIsDroppedAtItsDeadlineAndHoldsNoOtherClient)
{
    auto listener = LoopbackListener::bind(0);
    ASSERT_TRUE(listener);
    listener->set_head_wait(std::chrono::seconds(2));
    auto port = listener->port();
    // Sixty bytes of a request line that never ends: a minute at one byte a second.
    std::string slow = "GET /slow?" + std::string(50, 'a');
    std::atomic<bool> slow_done { false };
    size_t slow_sent = 0;
    std::thread slow_client([&] {
        slow_sent = zv::testing::trickle(port, slow);
        slow_done = true;
    });
    std::string second_page;
    std::thread second_client([&] {
        // Once the slow client is in: its connection is the older one.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        second_page = zv::testing::loopback_get(port, "/second");
    });
    EXPECT_TRUE(serve_until(*listener, "/second"));
    second_client.join();
    EXPECT_EQ(second_page, "/second");
    for (int i = 0; i < 600 && !slow_done; ++i) {
        auto next = listener->next(std::chrono::milliseconds(100));
        ASSERT_TRUE(next);
        EXPECT_FALSE(*next) << "the trickled request was taken as complete";
    }
    slow_client.join();
    EXPECT_LT(slow_sent, slow.size()) << "the slow client was never dropped";
    EXPECT_GT(slow_sent, 0u);
}
