#pragma once
// Desktop integration entry points used at start-up.
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <core/error.hpp>
#include <cstdint>
#include <functional>
#include <shell/app.hpp>

namespace zv::os_ui {

// Window-manager counter shared by the window commands; starts at 2.
struct WindowMgrState {
    explicit WindowMgrState(uint64_t start)
        : next(start)
    {
    }
    std::atomic<uint64_t> next;
};

// The staged update, empty until an update is staged; the digest is that of the verified bytes.
struct WinUpdateState {
    std::mutex mutex;
    std::optional<std::string> staged_path;
    std::array<unsigned char, 32> staged_sha256 {};
    // The main window's close was held once for the install; later closes go through.
    bool close_held { false };
};

void spawn_slot_badge_task();
Result<void> set_slot_badge_icon(shell::Window& window, uint32_t slot);
void fit_main_window_to_work_area(shell::Window& window);

} // namespace zv::os_ui
