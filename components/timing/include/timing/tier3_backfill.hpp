#pragma once
#include <timing/helper_scripts.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zv::timing {

inline constexpr std::string_view k_tier3_legacy_db = "timing-spans.sqlite";
inline constexpr std::string_view k_tier3_helper = "timing-tier3-pg.py";

// Hands `timing-spans.sqlite` to `timing-tier3-pg.py backfill-tier3 --sqlite <db>`; everything
// it has to say goes to the log.
void run_tier3_backfill(std::filesystem::path const& dot_dir);

struct BackfillDeps {
    HelperPlaces places;
    std::function<std::optional<std::vector<std::string>>()> interpreter;
    std::chrono::milliseconds time_limit { k_helper_time_limit };
};
void run_tier3_backfill(std::filesystem::path const& dot_dir, BackfillDeps const& deps);

} // namespace zv::timing
