#pragma once
// Small hooks into a window's web view: keyboard focus back to the page on activation, the
// microphone for our own pages, and a PNG preview of what the page shows.
#include <shell/window.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zv::shell {

// Permission kinds as the page's permission log numbers them.
enum class PermissionKind : int {
    Unknown = 0,
    Microphone = 1,
    Camera = 2,
    Geolocation = 3,
    Notifications = 4,
    OtherSensors = 5,
    ClipboardRead = 6,
};

// Whether a request of `kind` from the page at `page_uri` is granted without a prompt: the
// microphone, for pages of our own scheme only. Anything else keeps the web view's default.
bool grant_without_prompt(PermissionKind kind, std::string_view page_uri);

// One-shot result slot of a capture: whoever delivers first takes the sender; later results drop.
using PreviewResult = std::expected<std::vector<unsigned char>, std::string>;
class PreviewSlot {
public:
    explicit PreviewSlot(std::function<void(PreviewResult)> sender)
        : m_sender(std::move(sender))
    {
    }
    // True when this result was the one delivered. Inline, as the executable's waiting side
    // holds slots of its own besides the module.
    bool deliver(PreviewResult result)
    {
        std::function<void(PreviewResult)> sender;
        {
            std::lock_guard lock(m_mutex);
            sender = std::move(m_sender);
            m_sender = nullptr;
        }
        if (!sender)
            return false;
        sender(std::move(result));
        return true;
    }
    // The waiting side gave up: any later result is dropped.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_sender = nullptr;
    }

private:
    std::mutex m_mutex;
    std::function<void(PreviewResult)> m_sender;
};

// Hands the keyboard focus to the window's web view at every activation of the window.
void focus_webview_hwnd(Window& window);
// Grants the microphone to the window's own pages without a prompt.
void install_webview_perms_hook(Window& window);
// Which hooks a window of `label` gets: "main" and "dictation" both, a chat window ("conv-<n>")
// the focus return only, so its microphone requests keep the web view's default.
struct WebviewHookSet {
    bool microphone { false };
    bool focus { false };
    bool operator==(WebviewHookSet const&) const = default;
};
WebviewHookSet webview_hooks_for_label(std::string_view label);
// Installs the hooks of that table on the window, microphone first.
void install_webview_hooks_for_label(Window& window);
// Captures the visible page as PNG into `slot` (from any thread; the work runs on the main thread).
void capture_webview_preview(std::shared_ptr<PreviewSlot> slot, Window& window);

} // namespace zv::shell
