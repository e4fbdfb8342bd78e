#pragma once
// The start-up sweep of the temporary files killed writers left in the folders the back end
// writes through a temporary file and a rename (the conversation folder sweeps itself).
#include <filesystem>
#include <shell/app.hpp>
#include <vector>

namespace zv::app {

std::vector<std::filesystem::path> atomically_written_folders(shell::App const& app);

void sweep_startup_temp_files(shell::App const& app);

} // namespace zv::app
