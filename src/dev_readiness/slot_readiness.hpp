#pragma once
// The readiness of a dev slot, watched from outside the sandbox: the slot's loopback port is
// probed until it answers, or until the dev job that should bring it up has ended.
#include <shell/command/binder.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace zv::dev_readiness {

enum class SlotWaitEnd { ready, job_ended, gave_up };
std::string slot_wait_end_value(SlotWaitEnd end);

struct SlotWaitProbes {
    std::function<bool()> slot_answers;
    std::function<bool()> job_running;
    std::function<void()> pause;
    // A bound on the rounds, so that a waiter whose job never ends still returns one day.
    uint64_t max_rounds { 0 };
};

// The port is probed first at each round: a slot that answers as its job ends counts as ready.
SlotWaitEnd wait_for_slot(SlotWaitProbes const& probes);

void bind_commands(shell::CommandBinder& binder);

} // namespace zv::dev_readiness
