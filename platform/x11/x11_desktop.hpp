#pragma once
// The X11 side of desktop integration: passive key grabs on the root window with an event thread,
// the EWMH active window and its process, activation, and typing through XTest. It keeps its own
// display connection, apart from the toolkit's.
#include <os_ui/platform.hpp>

#include <core/error.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zv::x11 {

// An accelerator in the page's syntax ("CommandOrControl+Alt+K", "Control+J").
struct Accelerator {
    unsigned long keysym { 0 };
    unsigned int modifiers { 0 }; // X modifier masks
};
Result<Accelerator> parse_accelerator(std::string_view text);

class Desktop {
public:
    // Fails when the display cannot be opened or lacks XTest.
    static Result<std::unique_ptr<Desktop>> open(char const* display_name = nullptr);
    ~Desktop();
    Desktop(Desktop const&) = delete;
    Desktop& operator=(Desktop const&) = delete;

    Result<void> register_shortcut(std::string const& accelerator, os_ui::ShortcutHandler handler);
    Result<void> unregister_shortcut(std::string const& accelerator);
    os_ui::Foreground foreground();
    bool window_exists(os_ui::NativeWindow window);
    void restore_and_activate(os_ui::NativeWindow window);
    void lower(os_ui::NativeWindow window);
    Result<void> type(os_ui::Keystroke keystroke);
    std::optional<std::pair<int, int>> outer_position(os_ui::NativeWindow window);
    // The top-level window holding `window` (below the root, above the window manager's frames).
    os_ui::NativeWindow top_level_of(os_ui::NativeWindow window);

    struct Impl;

private:
    explicit Desktop(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace zv::x11
