#pragma once
// What desktop integration needs of the display: system-wide key grabs, the window in front,
// activation and synthetic typing, and a few operations on our own windows. The windowed module
// provides it; without a display there is none and the callers answer k_no_display.
#include <core/error.hpp>
#include <shell/window.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zv::os_ui {

inline constexpr char const* k_no_display = "affichage indisponible (hôte sans écran)";

// A native top-level window of any client; 0 is none.
using NativeWindow = std::uint64_t;

enum class KeyState : std::uint8_t { Pressed, Released };
// Called on the platform's event thread; a held key gives one Pressed and one Released.
using ShortcutHandler = std::function<void(KeyState)>;

struct Foreground {
    NativeWindow window { 0 };
    // The top-level window that holds `window` (itself when it is one).
    NativeWindow root { 0 };
    std::optional<std::uint32_t> pid;
};

// One synthetic key batch: the paste chord, Return, or one character.
struct Keystroke {
    enum class Kind : std::uint8_t { Paste, Enter, Character } kind;
    char32_t character { 0 };
};

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(Rgb const&) const = default;
};

// Why no placeholder came up: its icon could not be decoded or was refused, or the window was.
struct PlaceholderFailure {
    enum class Step : std::uint8_t { DecodeIcon, Icon, Create } step;
    std::string message;
};

class DesktopPlatform {
public:
    virtual ~DesktopPlatform() = default;

    // Fails with a displayable text for an unparsable accelerator or one another client holds.
    virtual Result<void> register_shortcut(std::string const& accelerator, ShortcutHandler handler) = 0;
    virtual Result<void> unregister_shortcut(std::string const& accelerator) = 0;

    virtual Foreground foreground() = 0;
    virtual bool window_exists(NativeWindow window) = 0;
    // Un-iconifies the window when needed, then asks for it to become active.
    virtual void restore_and_activate(NativeWindow window) = 0;
    // To the bottom of the stacking order, without activating it.
    virtual void lower(NativeWindow window) = 0;
    virtual Result<void> type(Keystroke keystroke) = 0;

    // Our own windows.
    virtual NativeWindow native_window(shell::Window& window) = 0;
    virtual void unminimize(shell::Window& window) = 0;
    virtual std::optional<std::pair<int, int>> outer_position(NativeWindow window) = 0;
    virtual void move(shell::Window& window, int x, int y) = 0;
    // The plain window shown while the popup's page loads; replaces none already there.
    // `icon_png` is decoded for its window icon.
    virtual std::expected<NativeWindow, PlaceholderFailure> show_placeholder(Rgb background, int width, int height,
        std::span<std::uint8_t const> icon_png) = 0;
    virtual void destroy_placeholder() = 0;
    virtual bool placeholder_exists() = 0;
    // The web-view hooks a window of this label gets (microphone grant, focus on activation).
    virtual void install_webview_hooks(shell::Window& window) = 0;
    // Whether the theme the window is drawn with is a dark one; none when it cannot answer.
    virtual std::optional<bool> prefers_dark(shell::Window& window) = 0;
};

// Set once by the setup hook when there is a display.
void set_desktop_platform(std::shared_ptr<DesktopPlatform> platform);
std::shared_ptr<DesktopPlatform> desktop_platform();

} // namespace zv::os_ui
