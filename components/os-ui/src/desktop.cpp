#include <os_ui/desktop.hpp>
#include <os_ui/taskbar_badge.hpp>
#include <os_ui/window_geometry.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>

namespace zv::os_ui {

namespace {

std::atomic<WindowOps const*> g_window_ops { nullptr };

} // namespace

void set_window_ops(WindowOps const* ops)
{
    WindowOps const* none = nullptr;
    g_window_ops.compare_exchange_strong(none, ops);
}

WindowOps const* window_ops() { return g_window_ops.load(); }

// The badge is composed on the main thread by set_slot_badge_icon; nothing runs beside it.
void spawn_slot_badge_task() { }

Result<void> set_slot_badge_icon(shell::Window& window, uint32_t slot)
{
    // Without a display no window takes an icon: nothing was decoded, so nothing failed.
    if (!window_ops())
        return {};
    auto image = compose_icon_with_badge(slot);
    if (!image) {
        spdlog::warn("[taskbar_badge] compose_icon_with_badge: décodage icon.png échoué");
        return {};
    }
    // Without a display composing already gave nothing, so the ops are there.
    return window_ops()->set_icon(window, *image);
}

std::optional<FitPlan> plan_main_window_fit(Rect work, std::pair<int, int> size, std::optional<std::pair<int, int>> position)
{
    // No auto-hiding taskbar shrinks less than the work area here: the work area is taken as is.
    auto [w, h] = size;
    auto [x, y] = position.value_or(std::pair { work.x, work.y });
    int nw = std::max(std::min(work.width, w), 1);
    int nh = std::max(std::min(work.height, h), 1);
    bool inside = x >= work.x && y >= work.y && int64_t(x) + nw <= int64_t(work.x) + work.width
        && int64_t(y) + nh <= int64_t(work.y) + work.height && nw == w && nh == h;
    if (inside)
        return std::nullopt;
    FitPlan plan;
    if (nw != w || nh != h)
        plan.size = std::pair { nw, nh };
    plan.position = { work.x + std::max((work.width - nw) / 2, 0), work.y + std::max((work.height - nh) / 2, 0) };
    return plan;
}

void fit_main_window_to_work_area(shell::Window& window)
{
    auto const* ops = window_ops();
    if (!ops)
        return;
    auto work = ops->work_area(window);
    if (!work)
        return;
    auto frame = ops->outer_frame(window);
    if (!frame)
        return;
    auto plan = plan_main_window_fit(*work, { frame->width, frame->height }, std::pair { frame->x, frame->y });
    if (!plan)
        return;
    if (plan->size)
        (void)ops->resize_outer(window, plan->size->first, plan->size->second);
    (void)ops->move(window, plan->position.first, plan->position.second);
}

Geometry source_window_geometry(shell::App& app)
{
    auto const* ops = window_ops();
    std::shared_ptr<shell::Window> source;
    if (ops)
        for (auto const& label : app.window_labels()) {
            auto window = app.window(label);
            if (!window)
                continue;
            auto focused = ops->has_focus(*window);
            if (focused && *focused) {
                source = window;
                break;
            }
        }
    if (!source)
        source = app.window("main");
    if (!source)
        return k_fallback_geometry;
    Geometry out = k_fallback_geometry;
    // The display already speaks logical pixels: there is no scale to divide by.
    if (auto frame = ops ? ops->outer_frame(*source) : Result<Rect>(make_error("no display"))) {
        out.x = frame->x;
        out.y = frame->y;
        out.width = frame->width;
        out.height = frame->height;
    }
    return out;
}

Geometry new_chat_window_geometry(Geometry source)
{
    return { source.x + 22, source.y + 22, std::max(source.width, 1200.0), std::max(source.height, 800.0) };
}

} // namespace zv::os_ui
