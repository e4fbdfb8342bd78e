#pragma once
// The outside Python helpers that move the legacy SQLite timing data. They are looked for in two
// places only (never in folders above the program, which anyone might plant code in) and
// refused when anyone but the user could change them.
#include <timing/child_run.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::timing {

inline constexpr std::chrono::seconds k_helper_time_limit { 120 };

struct HelperPlaces {
    // `scripts/` beside the executable: the installed layout.
    std::optional<std::filesystem::path> beside_exe;
    // The source tree's `scripts/`, fixed at build time; only in dev, bridge and slot builds.
    std::optional<std::filesystem::path> source_tree;
};
// The places of this process: its executable's folder, and the source tree in internal builds.
HelperPlaces real_helper_places();

struct HelperLookup {
    std::optional<std::filesystem::path> script;
    bool too_open { false }; // one was found but others could change it
};
HelperLookup find_helper_script(HelperPlaces const& places, std::string_view file_name);

// `lead` followed by the fixed place (the source tree's, even when this build does not look
// there), and " (droits trop larges)" when the script found was refused.
std::string helper_missing_text(
    std::string_view lead, HelperPlaces const& places, std::string_view file_name, bool too_open);

// Whether the file and every folder above it belong to the user (or root) and only they can
// write them; a sticky folder such as /tmp counts as closed.
bool only_owner_can_change(std::filesystem::path const& path);

} // namespace zv::timing
