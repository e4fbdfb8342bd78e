#include <dev_readiness/slot_readiness.hpp>
#include <session_state/session_list.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace zv::dev_readiness {
namespace {

    // A listener on a dev slot's loopback port, on the first of slots 10..19 that is free here.
    struct SlotListener {
        int fd { -1 };
        uint16_t slot { 0 };
        SlotListener()
        {
            for (uint16_t s = 10; s <= 19; ++s) {
                int candidate = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address {};
                address.sin_family = AF_INET;
                address.sin_port = htons(static_cast<uint16_t>(session_state::k_slot_port_base + s));
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::bind(candidate, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0 && ::listen(candidate, 4) == 0) {
                    fd = candidate;
                    slot = s;
                    return;
                }
                ::close(candidate);
            }
        }
        ~SlotListener()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };

    TEST(SlotReadiness, EndsWhenTheSlotAnswersOrItsJobEndsAndNotBefore)
    {
        struct Case {
            char const* name;
            std::vector<bool> answers; // per round
            std::vector<bool> running;
            SlotWaitEnd end;
            size_t pauses;
        };
        Case cases[] = {
            { "answers at once", { true }, { true }, SlotWaitEnd::ready, 0 },
            { "answers on the third round while the job runs", { false, false, true }, { true, true, true }, SlotWaitEnd::ready, 2 },
            { "the job ends before the slot answers", { false, false }, { true, false }, SlotWaitEnd::job_ended, 1 },
            { "answers as its job ends: ready", { false, true }, { true, false }, SlotWaitEnd::ready, 1 },
            { "never answers, job runs on", { false, false, false, false }, { true, true, true, true }, SlotWaitEnd::gave_up, 4 },
        };
        for (auto const& c : cases) {
            size_t round = 0;
            size_t pauses = 0;
            auto at = [&](std::vector<bool> const& v) { return v[std::min(round, v.size() - 1)]; };
            SlotWaitProbes probes {
                .slot_answers = [&] { return at(c.answers); },
                .job_running = [&] { return at(c.running); },
                .pause = [&] { ++pauses, ++round; },
                .max_rounds = 4,
            };
            EXPECT_EQ(wait_for_slot(probes), c.end) << c.name;
            EXPECT_EQ(pauses, c.pauses) << c.name;
        }
    }

    TEST(SlotReadiness, ProbesTheRealLoopbackPortOfTheSlot)
    {
        SlotListener listener;
        ASSERT_GE(listener.fd, 0) << "no free dev slot port among slots 10 to 19";
        auto job_gone = [] { return false; };
        SlotWaitProbes open {
            .slot_answers = [&] { return session_state::is_slot_open(listener.slot); },
            .job_running = job_gone,
            .pause = [] {},
            .max_rounds = 1,
        };
        EXPECT_EQ(wait_for_slot(open), SlotWaitEnd::ready);

        // The same slot once nobody listens: the ended job is what ends the wait.
        ::close(listener.fd);
        listener.fd = -1;
        EXPECT_EQ(wait_for_slot(open), SlotWaitEnd::job_ended);
    }

} // namespace
} // namespace zv::dev_readiness
