/*
 * Remembers which window the user came from, so that dictated text goes back there and nowhere
 * else. capture_return_target looks at the foreground: an opening press fixes the target, a later
 * press only leaves a candidate, which adopt_press_target may promote. return_to_previous_app and
 * check_paste_target then read the target, where 0 stands for this application itself. Target and
 * candidate each have their own mutex, and the two are never held together.
 */
#include <os_ui/dictation.hpp>

#include <core/log.hpp>

#include <fmt/format.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace zv::os_ui {

namespace {

constexpr char const* k_target = "zentrova_desktop::dictation_window";

struct Targets {
    std::mutex target_mutex;
    NativeWindow target { 0 };
    std::mutex candidate_mutex;
    NativeWindow candidate { 0 };
};

Targets& targets()
{
    static Targets t;
    return t;
}

// An unknown pid is not ours: such a window can become a return target, but it does not pass the
// paste check when the target is this application.
bool ours(std::optional<std::uint32_t> pid) { return pid && *pid == static_cast<std::uint32_t>(getpid()); }

} // namespace

// Must run before the popup is shown, while the user's window is still in front. Returns whether
// that window belongs to another application.
bool capture_return_target(DesktopPlatform& platform, bool opening)
{
    auto front = platform.foreground();
    // A window counts only when another process owns it; this application is "none".
    NativeWindow found = (front.window && !ours(front.pid)) ? front.window : 0;
    auto& t = targets();
    if (opening) {
        {
            // Drops a candidate left by an earlier press, which a later adoption would otherwise
            // put over the target fixed here.
            std::lock_guard lock(t.candidate_mutex);
            t.candidate = 0;
        }
        {
            std::lock_guard lock(t.target_mutex);
            t.target = found;
        }
        logger_for(k_target)->info("[dictation_window] cible de retour figée (ouverture) : hwnd={:#x} retour={}", found,
            found ? "app d'origine" : "Zentrova");
    } else {
        std::lock_guard lock(t.candidate_mutex);
        t.candidate = found;
    }
    return found != 0;
}

void adopt_press_target()
{
    auto& t = targets();
    NativeWindow candidate;
    {
        std::lock_guard lock(t.candidate_mutex);
        // Taken out as it is read, so one press is adopted at most once. Without a candidate the
        // present target stays.
        candidate = std::exchange(t.candidate, 0);
    }
    if (!candidate)
        return;
    {
        std::lock_guard lock(t.target_mutex);
        t.target = candidate;
    }
    logger_for(k_target)->info("[dictation_window] cible de retour figée (appui qui démarre) : hwnd={:#x}", candidate);
}

static NativeWindow return_target()
{
    auto& t = targets();
    std::lock_guard lock(t.target_mutex);
    return t.target;
}

void return_to_previous_app(shell::App& app, DesktopPlatform& platform)
{
    // A target that no longer exists ends the return without falling back to "main"; that branch
    // is for a target of 0.
    if (NativeWindow target = return_target()) {
        if (platform.window_exists(target))
            platform.restore_and_activate(target);
        return;
    }
    if (auto main = app.window("main")) {
        logger_for(k_target)->info("[dictation_window] retour : fenêtre main d'Zentrova");
        (void)main->set_focus();
        if (auto native = platform.native_window(*main))
            platform.restore_and_activate(native);
    }
}

Result<void> check_paste_target(DesktopPlatform& platform)
{
    using namespace std::chrono;
    // The first look comes before the deadline test, so a window already in front passes without
    // waiting. Otherwise the foreground is polled every 20 ms for about 600 ms.
    auto deadline = steady_clock::now() + milliseconds(600);
    for (;;) {
        NativeWindow target = return_target();
        auto front = platform.foreground();
        // The root counts as well because the foreground may be a child window: with target 0x40,
        // a front window 0x41 whose root is 0x40 is accepted.
        bool accepted = target ? (front.window && (target == front.window || target == front.root)) : ours(front.pid);
        if (accepted)
            return {};
        if (steady_clock::now() >= deadline) {
            auto description = fmt::format("fenêtre du processus {}", front.pid.value_or(0));
            logger_for(k_target)->info("[dictation_window] collage refusé : premier plan = {}", description);
            return make_error("Collage annulé : « " + description + " » est passé au premier plan. Le texte est dans le presse-papiers.");
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
}

} // namespace zv::os_ui
