#pragma once
// One-shot command execution: the direct road (no id) and the job road (with an id, so the run
// can be promoted to the background).
#include <tools/shell/records.hpp>

#include <core/error.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::tools {

inline constexpr size_t k_exec_output_cap = 200'000;

// Confined on this platform (see sandbox.hpp); a failed confined run is classified.
Result<BashResult> exec_bash(BashArgs const& args);
// For back-end callers: never confined.
Result<BashResult> run_bash_process(BashArgs const& args);
// Never confined; allowed by the unsafe-bash switch or a consent nonce, which it uses up.
Result<BashResult> exec_bash_no_sandbox(BashArgs const& args);

std::string truncate_exec_output(std::string_view bytes);

// The background-job commands' bodies.
Result<BgJobRecord> bash_bg_start(BgStartArgs const& args);
Result<BgJobRecord> bash_bg_status(BgIdArgs const& args);
Result<BgJobRecord> bash_bg_drain(BgIdArgs const& args);
Result<void> bash_bg_promote(BgIdArgs const& args);
Result<void> bash_bg_kill(BgIdArgs const& args);
std::vector<BgJobRecord> bash_bg_list();
Result<void> bash_bg_remove(BgIdArgs const& args);

} // namespace zv::tools
