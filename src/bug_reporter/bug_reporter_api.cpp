#include <bug_reporter/bug_reporter_api.hpp>

namespace zv::bug_reporter {

// The bug-reporter API is not built yet; no thread is started for nothing.
void start_bug_reporter_api(shell::App&) { }

} // namespace zv::bug_reporter
