#pragma once
// A copy of one welcome project (~/.kelvra/welcome-project/<name>) into a folder the user chose.
#include <core/error.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace zv::os_ui {

// A folder the user chose for the copy, with what it named when chosen (its links followed).
struct ChosenFolder {
    std::filesystem::path text;
    std::filesystem::path real;
};

// Told each folder the user picks in a folder dialog; kept for this run only.
void note_picked_folder(std::filesystem::path const& folder);
// The picked folders, oldest first.
std::vector<ChosenFolder> picked_folders();
// `folder` as chosen now: its real place, the part that does not exist yet taken as written.
ChosenFolder chosen_now(std::filesystem::path const& folder);

struct WelcomeCopyPlaces {
    // The only parents a copy may be made in: the desktop, the documents folder, the picked folders.
    std::vector<ChosenFolder> chosen;
    // Which folders earlier copies made (a file of the application data): only those are copied into again.
    std::filesystem::path made_record;
};

// The copy's path as text. Everything is created beneath the chosen folder held open, never
// through a link; a `<parent>/<name>` that stands already is refused unless an earlier copy made it.
Result<std::string> welcome_save_copy(std::string const& dir_name, std::string const& dest_parent, WelcomeCopyPlaces const& places);

} // namespace zv::os_ui
