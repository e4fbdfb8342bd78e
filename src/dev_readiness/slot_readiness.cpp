#include <dev_readiness/slot_readiness.hpp>

#include <session_state/session_list.hpp>
#include <tools/shell/bg_jobs.hpp>

#include <mutex>
#include <thread>

namespace zv::dev_readiness {

namespace {

    // Dev slots are numbered 0 to 19.
    constexpr uint16_t k_last_dev_slot = 19;
    constexpr auto k_round_pause = std::chrono::milliseconds(500);
    // Four hours of rounds: past a build and a start however slow.
    constexpr uint64_t k_max_rounds = 4 * 3600 * 2;

    bool bg_job_running(std::string const& id)
    {
        auto job = tools::find_bg_job(id);
        if (!job)
            return false;
        std::lock_guard lock((*job)->mutex);
        return (*job)->status == tools::BgJobStatus::running;
    }

} // namespace

std::string slot_wait_end_value(SlotWaitEnd end)
{
    switch (end) {
    case SlotWaitEnd::ready:
        return "ready";
    case SlotWaitEnd::job_ended:
        return "job_ended";
    case SlotWaitEnd::gave_up:
        return "gave_up";
    }
    return "gave_up";
}

SlotWaitEnd wait_for_slot(SlotWaitProbes const& probes)
{
    for (uint64_t round = 0; probes.max_rounds == 0 || round < probes.max_rounds; ++round) {
        if (probes.slot_answers())
            return SlotWaitEnd::ready;
        if (!probes.job_running())
            return SlotWaitEnd::job_ended;
        probes.pause();
    }
    return SlotWaitEnd::gave_up;
}

void bind_commands(shell::CommandBinder& b)
{
    b.blocking("dev_slot_wait_ready", "dev_slot_wait_ready join error: {}", [](shell::CommandCall& call) -> Result<std::string> {
        auto slot = TRY(call.arg<uint16_t>("slot"));
        auto job_id = TRY(call.arg<std::string>("jobId"));
        if (slot > k_last_dev_slot)
            return std::unexpected(call.wrap("slot", "slot must be between 0 and 19"));
        SlotWaitProbes probes {
            .slot_answers = [slot] { return session_state::is_slot_open(slot); },
            .job_running = [job_id] { return bg_job_running(job_id); },
            .pause = [] { std::this_thread::sleep_for(k_round_pause); },
            .max_rounds = k_max_rounds,
        };
        return slot_wait_end_value(wait_for_slot(probes));
    });
}

} // namespace zv::dev_readiness
