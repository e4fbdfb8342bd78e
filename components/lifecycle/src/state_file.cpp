/*
 * Maps the persisted lifecycle state to JSON text and back, and works out where its file lives.
 * Reading reports no error: an unreadable or unparsable file gives a default PersistedState, while
 * path and save failures go back to the caller as a Result. lifecycle_state_path also creates the
 * folder that a later save writes into.
 */
#include <lifecycle/state_file.hpp>

#include <core/fs.hpp>

#include <fmt/format.h>

namespace zv::lifecycle {

Result<std::filesystem::path> lifecycle_state_path(std::filesystem::path const& app_data_dir)
{
    if (app_data_dir.empty())
        return make_error("app_data_dir error: no application data folder");
    if (auto made = fs::create_dirs(app_data_dir); !made)
        return make_error(fmt::format("mkdir {}: {}", app_data_dir.string(), made.error().message));
    return app_data_dir / "lifecycle_state.json";
}

// One bad field rejects the text as a whole, so callers get either a complete state or the default
// one.
PersistedState parse_persisted_state(std::string_view text)
{
    auto state = json::from_text<PersistedState>(text);
    return state ? std::move(*state) : PersistedState {};
}

PersistedState load_persisted_state(std::filesystem::path const& path)
{
    auto text = fs::read_file(path);
    return text ? parse_persisted_state(*text) : PersistedState {};
}

std::string write_persisted_state(PersistedState const& state) { return json::to_pretty_text(state); }

// An empty path counts as success, so a run without a state folder carries on unsaved.
Result<void> save_persisted_state(std::filesystem::path const& path, PersistedState const& state)
{
    if (path.empty())
        return {};
    // A torn file would read as a new installation: the write goes through a rename.
    if (auto written = fs::atomic_write(path, write_persisted_state(state), 0600); !written)
        return make_error("état lifecycle non écrit : " + fs::os_cause(written.error().message));
    return {};
}

// An absent delay is written as an explicit null, which keeps the key present in each entry.
nlohmann::json checkpoint_json(Checkpoint const& checkpoint)
{
    return {
        { "delay_ms_since_boot", checkpoint.delay_ms_since_boot ? nlohmann::json(*checkpoint.delay_ms_since_boot) : nlohmann::json(nullptr) },
        { "event", checkpoint.event },
        { "ts_unix_ms", checkpoint.ts_unix_ms },
    };
}

nlohmann::json checkpoints_json(std::vector<Checkpoint> const& checkpoints)
{
    auto list = nlohmann::json::array();
    for (auto const& c : checkpoints)
        list.push_back(checkpoint_json(c));
    return list;
}

} // namespace zv::lifecycle
