#pragma once
// The PNG picture of the main window's web view for issue reports and the agent's
// self-screenshot, with the window's identifier.
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zv::shell {
class App;
class PreviewSlot;
class Window;
}

namespace zv::bug_reporter {

inline constexpr char const* k_capture_via = "webkitgtk-snapshot";
inline constexpr std::chrono::seconds k_capture_wait { 10 };

struct WebviewCapture {
    std::string image_b64;
    uint64_t bytes { 0 };
    uint64_t window_id { 0 };
    std::string capture_via;
};

inline auto json_record(json::Tag<WebviewCapture>)
{
    using namespace zv::json;
    return record<WebviewCapture>("WebviewCapture", field("image_b64", &WebviewCapture::image_b64),
        field("bytes", &WebviewCapture::bytes), field("window_id", &WebviewCapture::window_id),
        field("capture_via", &WebviewCapture::capture_via));
}

// SipHash-1-3 under the all-zero key of the title's bytes and one 0xFF, top bit cleared: the same
// title gives the same number in every run and on every machine.
int64_t capture_window_id(std::string_view title);

// Starts a snapshot of the window's web view; the outcome comes into the slot once.
using CaptureStep = void (*)(std::shared_ptr<shell::PreviewSlot> slot, shell::Window& window);

// The web view of "main", whoever asks, through `step` (none without the windowed host); waits
// on the calling thread at most `wait`.
Result<WebviewCapture> capture_main_webview(shell::App& app, CaptureStep step, std::chrono::milliseconds wait = k_capture_wait);

} // namespace zv::bug_reporter
