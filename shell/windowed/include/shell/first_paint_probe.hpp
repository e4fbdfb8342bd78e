#pragma once
// The page tells its host when its first text has painted (message [0, at]), and when the page
// marks `zv-composer-ready` (message [1, at]), so the time from the window's map to each can be
// logged (and compared, in the benchmarks, with a bare web view). `at` is the moment itself, in
// wall-clock ms: the message reaches the host later while the page's main thread is busy.
#include <chrono>
#include <jsc/jsc.h>
#include <optional>

namespace zv::shell {

inline constexpr char k_first_paint_handler[] = "zvFirstPaint";
inline constexpr char k_composer_ready_mark[] = "zv-composer-ready";

inline constexpr char k_first_paint_probe_script[] = R"js((function () {
  try {
    var at = function (entry) { return performance.timeOrigin + entry.startTime; };
    new PerformanceObserver(function (list, observer) {
      var paint = list.getEntriesByName("first-contentful-paint");
      if (!paint.length) return;
      observer.disconnect();
      window.webkit.messageHandlers.zvFirstPaint.postMessage([0, at(paint[0])]);
    }).observe({ type: "paint", buffered: true });
    new PerformanceObserver(function (list, observer) {
      var mark = list.getEntriesByName("zv-composer-ready");
      if (!mark.length) return;
      observer.disconnect();
      window.webkit.messageHandlers.zvFirstPaint.postMessage([1, at(mark[0])]);
    }).observe({ type: "mark", buffered: true });
  } catch (e) {}
})();)js";

struct ProbeReport {
    bool composer { false };
    // Milliseconds from the map to the moment the page reported.
    double ms { 0 };
};

// The report of one probe message; without a time of its own (or when it reads before the map),
// the moment is taken as the message's arrival.
inline ProbeReport read_probe_report(JSCValue* value, std::chrono::system_clock::time_point mapped)
{
    ProbeReport report;
    std::optional<double> at;
    if (value && jsc_value_is_array(value)) {
        JSCValue* kind = jsc_value_object_get_property_at_index(value, 0);
        JSCValue* when = jsc_value_object_get_property_at_index(value, 1);
        report.composer = jsc_value_is_number(kind) && jsc_value_to_int32(kind) == 1;
        if (jsc_value_is_number(when))
            at = jsc_value_to_double(when);
        g_object_unref(kind);
        g_object_unref(when);
    }
    double mapped_ms = std::chrono::duration<double, std::milli>(mapped.time_since_epoch()).count();
    double now_ms = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    report.ms = (at && *at >= mapped_ms && *at <= now_ms ? *at : now_ms) - mapped_ms;
    return report;
}

} // namespace zv::shell
