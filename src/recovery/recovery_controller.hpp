#pragma once
// The parent's side of the recovery assistant: starts the child when the main window's page
// stalls, relays the user's choice, and restarts the application on a confirmed choice.
#include <core/park_sink.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::recovery {

// The web-view watch's two cells, in Unix milliseconds: the current unanswered offer (0 when
// none) and the last sign of life of the page.
struct RecoveryOfferCells {
    std::shared_ptr<std::atomic<uint64_t>> offer;
    std::shared_ptr<std::atomic<uint64_t>> heartbeat;
};

// The offer cell still holds `offer_time`, no heartbeat came after it, and more than 2999 ms passed.
bool recovery_stall_holds(RecoveryOfferCells const& cells, uint64_t offer_time, uint64_t now_ms);

struct RecoveryControllerOptions {
    // Defaults: the cells' stall rule on the wall clock; the park-events journal; this executable
    // with this process's own arguments; ending the process with code 0.
    std::function<bool()> stall_holds;
    ParkEventSink record;
    std::optional<std::filesystem::path> executable;
    std::optional<std::vector<std::string>> parent_args;
    std::function<void()> exit_process;
};

// Body of the controller thread. Returns when the offer ends or is decided.
void recovery_assistant_controller_thread(RecoveryOfferCells cells, uint64_t offer_time, RecoveryControllerOptions options = {});

// Starts the controller on a thread of its own (the web-view watch calls this once per run).
void start_recovery_assistant_controller(RecoveryOfferCells cells, uint64_t offer_time, RecoveryControllerOptions options = {});

} // namespace zv::recovery
