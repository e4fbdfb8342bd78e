/*
 * Runs an external Python helper that moves an old SQLite timing store into PostgreSQL, then logs
 * how many rows the helper says it moved. The one-argument entry fills in the real dependencies
 * and hands over to the one that takes them as a parameter, which gives up at the first obstacle.
 * Failures to find, start or finish the helper go to the throttled log, while a missing database,
 * exit code 3 and unreadable output end the run silently.
 */
#include <timing/backend.hpp>
#include <timing/tier3_aggregator.hpp>
#include <timing/tier3_backfill.hpp>

#include <core/json/reader.hpp>
#include <core/text.hpp>
#include <core/utf8.hpp>

#include <spdlog/spdlog.h>

namespace zv::timing {

namespace {

    std::string joined(std::vector<std::string> const& words)
    {
        std::string out;
        for (auto const& w : words)
            out += (out.empty() ? "" : " ") + w;
        return out;
    }

} // namespace

void run_tier3_backfill(std::filesystem::path const& dot_dir)
{
    run_tier3_backfill(
        dot_dir, BackfillDeps { real_helper_places(), [] { return probe_python_interpreter(); }, k_helper_time_limit });
}

void run_tier3_backfill(std::filesystem::path const& dot_dir, BackfillDeps const& deps)
{
    auto db = dot_dir / k_tier3_legacy_db;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink at this path still counts as
    // present.
    if (!std::filesystem::exists(std::filesystem::symlink_status(db, ec)))
        return;
    auto lookup = find_helper_script(deps.places, k_tier3_helper);
    if (!lookup.script) {
        log_tier3_throttled("backfill",
            helper_missing_text(
                "helper introuvable: ni au-dessus du binaire, ni ", deps.places, k_tier3_helper, lookup.too_open));
        return;
    }
    auto interpreter = deps.interpreter();
    if (!interpreter) {
        log_tier3_throttled("backfill", "aucun interpréteur Python (essayés : python3, python, py -3)");
        return;
    }
    // The interpreter may be several words, such as `py -3`, so the script and its arguments are
    // appended after them.
    ChildCommand command { *interpreter, lookup.script->parent_path(), deps.time_limit };
    for (auto const& arg :
        { lookup.script->string(), std::string("backfill-tier3"), std::string("--sqlite"), db.string() })
        command.argv.push_back(arg);
    auto ran = run_child(command);
    if (!ran) {
        log_tier3_throttled("backfill", "spawn " + joined(*interpreter) + ": " + ran.error().message);
        return;
    }
    // Tested before the exit code, so a run cut short is reported as a timeout whatever code it
    // carries.
    if (ran->timed_out) {
        log_tier3_throttled("backfill", "timeout " + std::to_string(deps.time_limit.count() / 1000) + " s");
        return;
    }
    if (ran->exit_code == 3)
        return;
    if (ran->exit_code != 0) {
        log_tier3_throttled("backfill",
            "exit " + std::to_string(ran->exit_code) + " — " + std::string(trim_ascii(utf8_lossy(ran->err))));
        return;
    }
    auto answer = json::parse(ran->out);
    if (!answer)
        return;
    auto const* migrated = answer->find("migrated");
    // The kind is checked before as_uint reads the value, and a count of zero logs nothing.
    if (migrated && migrated->kind() == json::Kind::UInt && migrated->as_uint() > 0)
        spdlog::info("[timing-tier3] backfill SQLite → PG: {} ligne(s)", migrated->as_uint());
}

} // namespace zv::timing
