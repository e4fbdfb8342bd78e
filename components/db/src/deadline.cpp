/*
 * Computes the instant at which a command must stop, along with the message to show then, from a
 * fixed span or a test's own.
 */
#include <db/deadline.hpp>

#include <atomic>

namespace zv::db {

namespace {

    std::atomic<long long> g_deadline_ms_for_tests { 0 };

} // namespace

Deadline command_deadline()
{
    std::chrono::milliseconds span = k_command_deadline;
    if (auto shorter = g_deadline_ms_for_tests.load(); shorter > 0)
        span = std::chrono::milliseconds(shorter);
    // Whole seconds, rounded down: a test span of 1500 ms reads "1 s".
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    return { Clock::now() + span, "délai de " + std::to_string(seconds) + " s dépassé" };
}

void set_command_deadline_for_tests(std::chrono::milliseconds deadline) { g_deadline_ms_for_tests = deadline.count(); }

} // namespace zv::db
