#pragma once
// The readiness of a dev slot, watched from outside the sandbox: the slot's loopback port is
// probed until it answers, or until the dev job that should bring it up has ended. Every armed
// waiter is probed by one shared thread, so none holds a thread of the blocking pool. A dev job
// that runs in the sandbox gets no waiter: its server can open no socket there.
#include <shell/command/binder.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zv::dev_readiness {

enum class SlotWaitEnd { ready, job_ended, gave_up, stopped };
std::string slot_wait_end_value(SlotWaitEnd end);

struct SlotWaitProbes {
    std::function<bool()> slot_answers;
    std::function<bool()> job_running;
    std::function<void()> pause;
    // A bound on the rounds, so that a waiter whose job never ends still returns one day.
    uint64_t max_rounds { 0 };
};

// One round: the port is probed first, so that a slot that answers as its job ends counts as
// ready. None while the wait goes on.
std::optional<SlotWaitEnd> slot_wait_round(SlotWaitProbes const& probes, uint64_t round);
// The rounds one after the other, `pause` between them.
SlotWaitEnd wait_for_slot(SlotWaitProbes const& probes);

// Ends the waiter the page watches as `waiter_id` (its job's id followed by "-ready") with
// "stopped"; true when there was one.
bool stop_slot_waiter(std::string const& waiter_id);
// Ends with "stopped" every waiter armed from window `label`: the window (and its conversation)
// closed, so nobody waits for the answer.
void stop_slot_waiters_of_window(std::string const& label);
// The waiters armed and not yet answered.
size_t armed_slot_waiters();

void bind_commands(shell::CommandBinder& binder);

} // namespace zv::dev_readiness
