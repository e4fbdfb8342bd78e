#pragma once
// The page tells its host when its first text has painted (message 0), and when the page marks
// `zv-composer-ready` (message 1), so the time from the window's map to each can be logged (and
// compared, in the benchmarks, with a bare web view).
namespace zv::shell {

inline constexpr char k_first_paint_handler[] = "zvFirstPaint";
inline constexpr char k_composer_ready_mark[] = "zv-composer-ready";

inline constexpr char k_first_paint_probe_script[] = R"js((function () {
  try {
    new PerformanceObserver(function (list, observer) {
      if (!list.getEntriesByName("first-contentful-paint").length) return;
      observer.disconnect();
      window.webkit.messageHandlers.zvFirstPaint.postMessage(0);
    }).observe({ type: "paint", buffered: true });
    new PerformanceObserver(function (list, observer) {
      if (!list.getEntriesByName("zv-composer-ready").length) return;
      observer.disconnect();
      window.webkit.messageHandlers.zvFirstPaint.postMessage(1);
    }).observe({ type: "mark", buffered: true });
  } catch (e) {}
})();)js";

} // namespace zv::shell
