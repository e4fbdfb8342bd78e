/*
 * Takes a picture of the main window's web view by turning a callback-style snapshot into a
 * blocking call. The step receives a slot, and the calling thread waits on a future fed by that
 * slot until a result, a dropped slot or the timeout ends the wait.
 */
#include <bug_reporter/webview_capture.hpp>

#include <core/base64.hpp>
#include <core/siphash.hpp>
#include <shell/app.hpp>
#include <shell/webview_hooks.hpp>

#include <future>
#include <memory>

namespace zv::bug_reporter {

int64_t capture_window_id(std::string_view title)
{
    std::string message(title);
    message.push_back(static_cast<char>(0xFF));
    // Clearing the top bit keeps the number non-negative, so the later cast to uint64_t leaves it
    // unchanged.
    return static_cast<int64_t>(siphash13(message) & 0x7FFFFFFFFFFFFFFFULL);
}

Result<WebviewCapture> capture_main_webview(shell::App& app, CaptureStep step, std::chrono::milliseconds wait)
{
    auto main = app.window("main");
    if (!main || !step)
        return make_error("webview `main` not available");
    auto title = main->title();
    if (!title)
        return make_error("read main webview title: " + title.error().message);
    auto window_id = capture_window_id(*title);

    // The promise lives in the sender: a slot that drops its sender unsent breaks it.
    auto promise = std::make_shared<std::promise<shell::PreviewResult>>();
    auto outcome = promise->get_future();
    auto slot = std::make_shared<shell::PreviewSlot>([promise](shell::PreviewResult result) { promise->set_value(std::move(result)); });
    // The slot's callback must hold the last reference: with this one kept, a dropped slot would
    // look like a timeout.
    promise.reset();
    // A weak reference, since owning the slot here would also keep the promise alive.
    std::weak_ptr<shell::PreviewSlot> watch = slot;
    step(std::move(slot), *main);

    if (outcome.wait_for(wait) != std::future_status::ready) {
        if (auto late = watch.lock())
            late->close();
        return make_error("snapshot timeout (10s)");
    }
    shell::PreviewResult png;
    try {
        png = outcome.get();
    } catch (std::future_error const&) {
        return make_error("snapshot channel closed");
    }
    if (!png)
        return make_error(png.error());
    std::string_view bytes(reinterpret_cast<char const*>(png->data()), png->size());
    // The size is that of the raw PNG, not of its base64 text: 3 bytes become 4 characters.
    return WebviewCapture { base64_encode(bytes), png->size(), static_cast<uint64_t>(window_id), k_capture_via };
}

} // namespace zv::bug_reporter
