#pragma once
// The page tells its host when its first text has painted, so the time from the window's map to
// that paint can be logged (and compared, in the benchmarks, with a bare web view).
namespace zv::shell {

inline constexpr char k_first_paint_handler[] = "zvFirstPaint";

inline constexpr char k_first_paint_probe_script[] = R"js((function () {
  try {
    new PerformanceObserver(function (list, observer) {
      if (!list.getEntriesByName("first-contentful-paint").length) return;
      observer.disconnect();
      window.webkit.messageHandlers.zvFirstPaint.postMessage(0);
    }).observe({ type: "paint", buffered: true });
  } catch (e) {}
})();)js";

} // namespace zv::shell
