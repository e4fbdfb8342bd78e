/*
 * Reports a page that has not mounted in time, and one that mounts afterwards. A detached thread
 * sleeps, then tries to move the shared mount flag from waiting to fired, while the mount
 * notification swaps in mounted and looks at the value it replaced. That one atomic settles the
 * race: if the mount comes first nothing is reported, and if the timer comes first a timeout
 * report goes out, followed by a recovery report should the mount still happen. On a timeout the
 * page is also asked to send its own buffered JavaScript errors.
 */
#include <lifecycle/lifecycle.hpp>
#include <lifecycle/pings.hpp>
#include <lifecycle/webview_watchdog.hpp>

#include <shell/app.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <thread>

namespace zv::lifecycle {

namespace {

// Held in milliseconds so that tests can wait less than a second, and atomic because the watchdog
// thread reads it. The texts and reports quote k_watchdog_delay_secs, so changing this value does
// not change them.
std::atomic<int64_t> g_wait_ms { static_cast<int64_t>(k_watchdog_delay_secs) * 1000 };

std::string errors_url() { return lifecycle_api_base() + "/telemetry/errors"; }

// A dumped JSON string brings its own quotes and escapes, so inst"1 becomes "inst\"1" in the
// script. dump throws on invalid UTF-8; the null literal then keeps the script parsable.
std::string js_literal(std::string const& text)
{
    try {
        return nlohmann::json(text).dump();
    } catch (nlohmann::json::exception const&) {
        return "null";
    }
}

// Starting a std::thread can throw; here that costs one warning and the caller goes on. The catch
// covers the start only, not what body does on its thread. Nobody joins it, so body must own what
// it uses or refer to things that outlive it.
template<typename F>
void detach(std::string_view what, F body)
{
    try {
        std::thread(std::move(body)).detach();
    } catch (std::exception const& e) {
        spdlog::warn("[lifecycle] {}: thread: {}", what, e.what());
    }
}

void run_mount_watchdog(shell::App& app, BootContext context, MountFlag flag)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(g_wait_ms.load()));
    // The exchange succeeds only from waiting, so a mount that got in during the sleep keeps its
    // value and ends the watchdog silently.
    uint8_t expected = k_mount_waiting;
    if (!flag->compare_exchange_strong(expected, k_mount_fired))
        return;
    dump_page_js_errors(app, context.install_id, context.app_version);
    // Built after the dump whatever its outcome, since a page with no window or a failed eval
    // sends nothing itself.
    auto report = build_webview_error_report(context, std::string(k_native_setup), "WebViewTimeout",
        "webview_never_mounted", never_mounted_message(), nlohmann::json::object());
    post_lifecycle_json(errors_url(), report, "webview_watchdog");
}

} // namespace

void set_mount_watchdog_wait_for_tests(std::chrono::milliseconds wait) { g_wait_ms = wait.count(); }

nlohmann::json build_webview_error_report(BootContext const& context, std::string const& checkpoint,
    std::string const& error_class, std::string const& error_type, std::string const& message, nlohmann::json const& extra)
{
    nlohmann::json ctx = {
        { "boot_id", context.boot_id },
        { "boot_kind", context.boot_kind },
        { "watchdog_delay_secs", k_watchdog_delay_secs },
    };
    // Merged last, so a key in extra replaces a base key of the same name; an empty object adds
    // nothing.
    for (auto const& [key, value] : extra.items())
        ctx[key] = value;
    return {
        { "arch", platform_arch() },
        { "checkpoint", checkpoint },
        { "client_kind", "desktop" },
        { "client_version", context.app_version },
        { "context", std::move(ctx) },
        { "error_class", error_class },
        { "error_type", error_type },
        { "flavor", context.flavor },
        { "install_id", context.install_id },
        { "message", message },
        { "online", true },
        { "os", platform_os() },
        { "os_version", "" },
        { "timestamp", utc_timestamp_now() },
    };
}

std::string never_mounted_message()
{
    return fmt::format("Frontend had not reached app_mounted {}s after {} — dead WebView or slow start; webview_mounted_late follows if it mounts",
        k_watchdog_delay_secs, k_native_setup);
}

std::string late_mount_message(int64_t delay_ms)
{
    return fmt::format("Frontend reached app_mounted {} ms after {}, after the {}s watchdog fired — slow start, not a dead WebView",
        delay_ms, k_native_setup, k_watchdog_delay_secs);
}

// The text passes through fmt, so literal braces are doubled and {0} to {2} take the quoted
// literals. A page on loopback posts to its own origin, other pages to api_base.
std::string js_errors_dump_script(std::string const& install_id, std::string const& app_version, std::string const& api_base)
{
    // The buffered errors can hold page text: they leave only with the user's consent to error reports,
    // and through the page's report filter when it got as far as installing it (the buffer itself
    // holds records already masked by the boot filter).
    return fmt::format(R"js((function () {{
  try {{
    var optIn = null;
    try {{ optIn = window.localStorage.getItem("telemetry_opt_in"); }} catch (e) {{}}
    if (optIn !== "true") return;
    var errors = Array.isArray(window.__kelvra_js_errors) ? window.__kelvra_js_errors : [];
    var payload = {{
      checkpoint: "webview_watchdog_dump",
      error_class: "WatchdogJsDump",
      error_type: "js_bootstrap_error",
      message: "Watchdog forced dump of buffered JS errors (" + errors.length + " entries)",
      client_kind: "desktop",
      install_id: {0},
      client_version: {1},
      user_agent: navigator.userAgent,
      online: navigator.onLine,
      timestamp: new Date().toISOString(),
      js_errors: errors
    }};
    var host = location.hostname;
    var local = host === "localhost" || host === "::1" || host === "[::1]" || host.indexOf("127.") === 0;
    var url = (local ? "" : {2}) + "/telemetry/errors";
    var filter = window.__kelvra_sanitize_report;
    if (typeof filter === "function") {{
      try {{ payload = filter(payload) || payload; }} catch (e) {{}}
    }}
    var body = JSON.stringify(payload);
    if (navigator.sendBeacon) {{
      navigator.sendBeacon(url, new Blob([body], {{ type: "application/json" }}));
    }} else if (window.fetch) {{
      fetch(url, {{ method: "POST", headers: {{ "Content-Type": "application/json" }}, body: body, keepalive: true }}).catch(function () {{}});
    }}
  }} catch (e) {{}}
}})();)js",
        js_literal(install_id), js_literal(app_version), js_literal(api_base));
}

void dump_page_js_errors(shell::App& app, std::string const& install_id, std::string const& app_version)
{
    auto main = app.window("main");
    if (!main)
        return;
    auto base = lifecycle_api_base();
    // With an empty base the script would post to the page's own origin, so it is not run.
    if (base.empty())
        return;
    if (auto ran = main->eval(js_errors_dump_script(install_id, app_version, base)); !ran)
        spdlog::warn("[lifecycle] watchdog js_errors_dump eval failed: {}", ran.error().message);
}

// The thread holds its own context and flag but only a reference to app, which must stay alive
// through the wait and the report.
void start_mount_watchdog(shell::App& app, BootContext context, MountFlag flag)
{
    detach("webview_watchdog", [&app, context = std::move(context), flag = std::move(flag)] { run_mount_watchdog(app, context, flag); });
}

void note_app_mounted(BootContext const& context, MountFlag const& flag, int64_t delay_ms)
{
    // Mounted is the final value: a repeated call finds it already there and returns, so the late
    // report starts at most once per flag.
    if (flag->exchange(k_mount_mounted) != k_mount_fired)
        return;
    detach("webview_mounted_late", [context, delay_ms] {
        auto report = build_webview_error_report(context, "webview_mounted_recovered", "WebViewLateMount",
            "webview_mounted_late", late_mount_message(delay_ms), { { "mounted_delay_ms", delay_ms } });
        post_lifecycle_json(errors_url(), report, "webview_mounted_late");
    });
}

} // namespace zv::lifecycle
