/*
 * Offers the assistant while the page is stalled and acts on the answer. The controller thread
 * spawns the child, and a second, detached thread moves the child's output lines into a shared
 * LineChannel. Each pass tests the stall first, then takes one line or notices the end of output.
 * A "confirm" is checked against the stall again before "restart" is written and this process
 * ends, leaving the child to relaunch the application.
 */
#include <recovery/recovery_controller.hpp>

#include <recovery/child_process.hpp>
#include <recovery/recovery_pages.hpp>

#include <core/paths.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace zv::recovery {

namespace {

// Longest sleep between two stall checks; a line from the child wakes the loop sooner.
constexpr auto k_poll = std::chrono::milliseconds(100);
constexpr uint64_t k_stall_after_ms = 2999;

// Lines from the child's output; the reader closes it at the end of that output.
struct LineChannel {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> lines;
    bool closed { false };
    // Set by the controller when it leaves. The reader looks at it only after reading a line, so
    // it stops at the next line or at the end of output.
    bool receiver_gone { false };
};

void recovery_pipe_reader(Fd output, std::shared_ptr<LineChannel> channel)
{
    LineReader reader(output.get());
    for (;;) {
        auto line = reader.read_line();
        if (!line || !*line)
            break;
        // Released at the end of each pass, also on break; the lock after the loop takes the same
        // non-recursive mutex and would otherwise deadlock.
        std::lock_guard lock(channel->mutex);
        if (channel->receiver_gone)
            break;
        channel->lines.push_back(std::move(**line));
        channel->cv.notify_one();
    }
    std::lock_guard lock(channel->mutex);
    channel->closed = true;
    channel->cv.notify_one();
}

// The child may stay open (failure page) after we let it be: reap it when it ends.
void reap_later(pid_t pid)
{
    std::thread([pid] { wait_child(pid); }).detach();
}

} // namespace

bool recovery_stall_holds(RecoveryOfferCells const& cells, uint64_t offer_time, uint64_t now_ms)
{
    // With an offer at 10000 and a heartbeat at 9500, 12999 is still too early and 13000 holds; a
    // heartbeat at 10000 ends the stall. Testing now_ms > offer_time first keeps the unsigned
    // subtraction from wrapping if the clock steps back.
    return cells.offer->load() == offer_time && cells.heartbeat->load() < offer_time && now_ms > offer_time
        && now_ms - offer_time > k_stall_after_ms;
}

void recovery_assistant_controller_thread(RecoveryOfferCells cells, uint64_t offer_time, RecoveryControllerOptions options)
{
    auto stall_holds = options.stall_holds ? options.stall_holds
                                           : std::function<bool()>([cells, offer_time] { return recovery_stall_holds(cells, offer_time, now_unix_ms()); });
    auto record = [&](char const* event, char const* text) {
        if (options.record)
            options.record(event, nlohmann::json { { "detail", text } });
    };

    // The page may have answered before this thread got going; then nothing is spawned or
    // recorded.
    if (!stall_holds())
        return;
    std::filesystem::path executable;
    if (options.executable) {
        executable = *options.executable;
    } else {
        auto found = current_executable();
        if (!found)
            return;
        executable = *found;
    }
    // The order is a contract with the child: behind the program name these two take places 1 and
    // 2, so relaunch_app finds the parent's arguments from place 3 on.
    std::vector<std::string> args { std::string(k_recovery_flag), std::to_string(::getpid()) };
    auto parent_args = options.parent_args ? *options.parent_args : own_arguments();
    args.insert(args.end(), parent_args.begin(), parent_args.end());
    auto child = spawn_piped(executable, args);
    if (!child) {
        record("recovery_assistant_failed", "spawn");
        return;
    }
    // Shared ownership, because the reader thread can outlive this function.
    auto channel = std::make_shared<LineChannel>();
    std::thread(recovery_pipe_reader, std::move(child->stdout_fd), channel).detach();
    write_all(child->stdin_fd.get(), "ready\n");
    record("recovery_assistant_offered", "private child process");

    bool stall_ended = false;
    for (;;) {
        // Checked before the queue, so a page that has recovered withdraws the offer even if a
        // "confirm" is already waiting.
        if (!stall_holds()) {
            stall_ended = true;
            break;
        }
        std::optional<std::string> line;
        bool closed = false;
        {
            std::unique_lock lock(channel->mutex);
            channel->cv.wait_for(lock, k_poll, [&] { return !channel->lines.empty() || channel->closed; });
            // Queued lines win over the closed mark, so a choice written just before the output
            // ended is still handled.
            if (!channel->lines.empty()) {
                line = std::move(channel->lines.front());
                channel->lines.pop_front();
            } else {
                closed = channel->closed;
            }
        }
        if (closed) {
            record("recovery_assistant_cancelled", "assistant closed");
            wait_child(child->pid);
            break;
        }
        if (!line)
            continue;
        if (*line == "cancel") {
            record("recovery_assistant_cancelled", "parent unchanged");
            kill_and_wait(child->pid);
            break;
        }
        if (*line != "confirm")
            continue;
        // The wait above can last 100 ms, long enough for the page to answer; a running
        // application is not restarted on an old proposal.
        if (!stall_holds()) {
            record("recovery_assistant_refused", "stale proposal");
            kill_and_wait(child->pid);
            break;
        }
        record("recovery_assistant_confirmed", "unsaved data warning accepted");
        if (std::getenv("KELVRA_DEV_WRAPPER_PID") == nullptr) {
            if (write_all(child->stdin_fd.get(), "restart\n")) {
                // The child is neither killed nor reaped on this path: it must outlive this
                // process to relaunch it. Without a callback, _Exit ends the process without
                // running destructors or exit handlers.
                if (options.exit_process) {
                    options.exit_process();
                    return;
                }
                std::_Exit(0);
            }
            record("recovery_assistant_failed", "restart pipe unavailable");
        } else {
            record("recovery_assistant_failed", "dev wrapper restart requires manual launcher");
            write_all(child->stdin_fd.get(), "failed\n");
        }
        // Reached when the restart could not be handed over. The child is left running, as it may
        // be showing its failure page.
        reap_later(child->pid);
        break;
    }
    if (stall_ended) {
        record("recovery_assistant_withdrawn", "event loop resumed");
        kill_and_wait(child->pid);
    }
    std::lock_guard lock(channel->mutex);
    channel->receiver_gone = true;
}

} // namespace zv::recovery
