#include <app/temp_sweep.hpp>

#include <core/paths.hpp>
#include <core/temp_sweep.hpp>
#include <media/image_key.hpp>

namespace zv::app {

std::vector<std::filesystem::path> atomically_written_folders(shell::App const& app)
{
    auto const data = app.app_data_dir();
    // The sealed stores (database connections, connector sessions) write there too.
    std::vector<std::filesystem::path> folders { data, data / "session_state",
        data / "session_state" / "handover_plans", data / "databases", data / "connectors" };
    if (auto image_keys = media::image_key_folder())
        folders.push_back(*image_keys);
    // Key files, grants and the repair-session copies live in the dot-folder.
    if (auto dot = dot_dir()) {
        folders.push_back(*dot);
        folders.push_back(*dot / "ke-fix-sessions");
        folders.push_back(*dot / "fs_permissions");
    }
    return folders;
}

void sweep_startup_temp_files(shell::App const& app)
{
    for (auto const& folder : atomically_written_folders(app))
        fs::sweep_stale_temp_files(folder);
}

} // namespace zv::app
