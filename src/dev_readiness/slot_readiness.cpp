/*
 * A dev_slot_wait_ready call becomes a Waiter that holds its probes and its reply, and arm puts it
 * in a list guarded by m_mutex. A detached thread takes that list round by round, applies
 * slot_wait_round to the waiters with the mutex released, and sends the answers itself. Stopping a
 * waiter just marks it, so its reply still comes from that thread. wait_for_slot runs the same
 * round logic on the caller's thread.
 */
#include <dev_readiness/slot_readiness.hpp>

#include <core/paths.hpp>
#include <session_state/session_list.hpp>
#include <shell/command/call.hpp>
#include <shell/command/respond.hpp>
#include <tools/shell/bg_jobs.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zv::dev_readiness {

namespace {

    // Dev slots are numbered 0 to 19.
    constexpr uint16_t k_last_dev_slot = 19;
    // The last factor of k_max_rounds counts two of these pauses per second, 4 * 3600 * 2 = 28800
    // rounds, so the two constants change together. The four hours are approximate: probes
    // lengthen a round, and arming or stopping any waiter cuts the pause short for all.
    constexpr auto k_round_pause = std::chrono::milliseconds(500);
    // Four hours of rounds: past a build and a start however slow.
    constexpr uint64_t k_max_rounds = 4 * 3600 * 2;

    // A confined dev server can open no network socket, so its slot never answers.
    constexpr char const* k_confined_job_text
        = "la sandbox refuse les sockets réseau : le serveur dev a besoin de la sandbox désactivée";

    // An id with no job counts as not confined; the wait is then armed, and its first round ends
    // it with job_ended unless the slot already answers.
    bool bg_job_confined(std::string const& id)
    {
        auto job = tools::find_bg_job(id);
        if (!job)
            return false;
        std::lock_guard lock((*job)->mutex);
        return (*job)->sandbox;
    }

    bool bg_job_running(std::string const& id)
    {
        auto job = tools::find_bg_job(id);
        if (!job)
            return false;
        std::lock_guard lock((*job)->mutex);
        return (*job)->status == tools::BgJobStatus::running;
    }

    // Shared between the armed list and the round in progress. Once armed, stopped is read and
    // written under the mutex of Waiters, while round is touched by the waiter thread alone and
    // needs no lock.
    struct Waiter {
        std::string id; // as the page watches it: the job's id and "-ready"
        std::string window;
        SlotWaitProbes probes;
        shell::Reply reply;
        uint64_t round { 0 };
        bool stopped { false };
    };

    // The one thread that probes every armed waiter each round, started with the first one; it
    // sleeps on its condition while none is armed and lives as long as the process.
    class Waiters {
    public:
        void arm(std::shared_ptr<Waiter> waiter)
        {
            {
                std::lock_guard lock(m_mutex);
                m_armed.push_back(std::move(waiter));
                m_added = true;
                if (!m_started) {
                    m_started = true;
                    std::thread([this] { run(); }).detach();
                }
            }
            m_wake.notify_one();
        }

        // Marks each match and leaves it in the list; run answers and removes it. A waiter already
        // marked but not yet answered still counts as a match.
        template<typename Match> bool stop(Match match)
        {
            bool any = false;
            {
                std::lock_guard lock(m_mutex);
                for (auto& w : m_armed)
                    if (match(*w)) {
                        w->stopped = true;
                        any = true;
                    }
            }
            if (any)
                m_wake.notify_one();
            return any;
        }

        size_t armed()
        {
            std::lock_guard lock(m_mutex);
            return m_armed.size();
        }

    private:
        void run()
        {
            set_current_thread_name("slot-readiness");
            std::unique_lock lock(m_mutex);
            for (;;) {
                m_wake.wait(lock, [&] { return !m_armed.empty(); });
                // The probes run unlocked: a stop or a new waiter never waits for a round.
                auto round = m_armed;
                // Cleared in the same locked section that copies the list: a waiter armed after
                // this point sets it again and is not missed by the pause below.
                m_added = false;
                lock.unlock();
                std::vector<std::pair<std::shared_ptr<Waiter>, SlotWaitEnd>> ended;
                for (auto& w : round) {
                    bool stopped = false;
                    {
                        // A stop that arrives during the probe does not change an end which that
                        // probe finds; if it finds none, the mark ends the waiter in the next
                        // round.
                        std::lock_guard held(m_mutex);
                        stopped = w->stopped;
                    }
                    if (stopped) {
                        ended.emplace_back(w, SlotWaitEnd::stopped);
                    } else if (auto end = slot_wait_round(w->probes, w->round++)) {
                        ended.emplace_back(w, *end);
                    }
                }
                lock.lock();
                // Removal goes by pointer, so waiters with equal ids stay apart. The mutex is not
                // recursive and is held while answering, so respond must not reach arm, stop or
                // armed on this thread.
                for (auto& [w, end] : ended) {
                    std::erase(m_armed, w);
                    shell::respond(w->reply, Result<std::string>(slot_wait_end_value(end)));
                }
                // A stop asked or a waiter armed meanwhile is seen at once; otherwise the next round
                // waits for its pause.
                m_wake.wait_for(lock, k_round_pause, [&] {
                    if (m_added)
                        return true;
                    for (auto const& w : m_armed)
                        if (w->stopped)
                            return true;
                    return false;
                });
            }
        }

        std::mutex m_mutex;
        std::condition_variable m_wake;
        std::vector<std::shared_ptr<Waiter>> m_armed;
        bool m_started { false };
        bool m_added { false };
    };

    Waiters& waiters()
    {
        // Never deleted: the detached thread may still use the mutex and the condition while
        // static objects are destroyed at exit.
        static auto* const shared = new Waiters;
        return *shared;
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
    case SlotWaitEnd::stopped:
        return "stopped";
    }
    return "gave_up";
}

std::optional<SlotWaitEnd> slot_wait_round(SlotWaitProbes const& probes, uint64_t round)
{
    // Rounds count from 0 and the bound comes before the probes: with max_rounds 3, rounds 0, 1
    // and 2 probe and round 3 gives up. Zero means no bound.
    if (probes.max_rounds != 0 && round >= probes.max_rounds)
        return SlotWaitEnd::gave_up;
    if (probes.slot_answers())
        return SlotWaitEnd::ready;
    if (!probes.job_running())
        return SlotWaitEnd::job_ended;
    return std::nullopt;
}

// Needs a callable pause, since an empty std::function throws when called; the waiters armed below
// leave it empty because run does its own pacing.
SlotWaitEnd wait_for_slot(SlotWaitProbes const& probes)
{
    for (uint64_t round = 0;; ++round) {
        if (auto end = slot_wait_round(probes, round))
            return *end;
        probes.pause();
    }
}

bool stop_slot_waiter(std::string const& waiter_id)
{
    return waiters().stop([&](Waiter const& w) { return w.id == waiter_id; });
}

void stop_slot_waiters_of_window(std::string const& label)
{
    (void)waiters().stop([&](Waiter const& w) { return w.window == label; });
}

size_t armed_slot_waiters() { return waiters().armed(); }

void bind_commands(shell::CommandBinder& b)
{
    tools::set_unlisted_job_stop([](std::string const& id) { return stop_slot_waiter(id); });
    // Asynchronous in the table, answered by the shared waiter thread when the wait ends.
    b.attach("dev_slot_wait_ready", shell::CommandKind::Async, [](shell::Invoke&& invoke) {
        shell::CommandCall call(std::move(invoke));
        if (call.refuse_unreadable_body())
            return;
        // Arming comes last, after the checks that can fail, so a call is either rejected below or
        // answered by the waiter thread, not both.
        auto armed = [&]() -> Result<void> {
            auto slot = TRY(call.arg<uint16_t>("slot"));
            auto job_id = TRY(call.arg<std::string>("jobId"));
            if (slot > k_last_dev_slot)
                return std::unexpected(call.wrap("slot", "slot must be between 0 and 19"));
            if (bg_job_confined(job_id))
                return make_error(k_confined_job_text);
            auto waiter = std::make_shared<Waiter>();
            waiter->id = job_id + "-ready";
            waiter->window = call.window_label();
            // The probes capture by value because they run after this handler has returned.
            waiter->probes = SlotWaitProbes {
                .slot_answers = [slot] { return session_state::is_slot_open(slot); },
                .job_running = [job_id] { return bg_job_running(job_id); },
                .pause = {},
                .max_rounds = k_max_rounds,
            };
            waiter->reply = call.reply();
            waiters().arm(std::move(waiter));
            return {};
        }();
        if (!armed)
            call.reply().reject(armed.error().message);
    });
}

} // namespace zv::dev_readiness
