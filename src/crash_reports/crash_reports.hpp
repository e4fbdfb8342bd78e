#pragma once

namespace zv::crash_reports {

// Default handling first, then one record per panic in the pending panics folder.
void install_panic_reporter();

} // namespace zv::crash_reports
