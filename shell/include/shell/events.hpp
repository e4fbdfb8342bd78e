#pragma once
#include <optional>
#include <string>

namespace zv::shell {

class Window;

enum class WindowEventKind {
    CloseRequested,
    Destroyed,
    Focused,
    Resized,
    Moved,
    ScaleFactorChanged,
    ThemeChanged,
    DragDrop,
};

struct WindowEvent {
    WindowEventKind kind;
    bool focused { false };
    // Set by a hook on CloseRequested to keep the window open.
    bool prevent_close { false };
};

enum class RunEventKind {
    Ready,
    ExitRequested,
    Exit,
    WindowEvent,
    Resumed,
    MainEventsCleared,
};

struct RunEvent {
    RunEventKind kind;
    // ExitRequested: the requested exit code (none when the last window closed).
    std::optional<int> exit_code;
    // Set by the hook on ExitRequested to keep running.
    bool prevent_exit { false };
    std::string window_label;
    // WindowEvent: the window's event; a close request kept by setting its `prevent_close`.
    std::optional<WindowEvent> window_event;
};

} // namespace zv::shell
