#pragma once
// Large tool outputs stored beside the document: previews, file names and the short list.
#include <session_state/session_state_doc.hpp>

#include <core/error.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::session_state {

inline constexpr std::size_t k_max_heavy_results = 5;

// The text whole when it has at most `limit` characters, else head " ... (+N ch.) ... " tail;
// line feeds then show as " ↵ ".
std::string heavy_preview(std::string_view text, std::size_t limit);

// Keeps ASCII letters, digits, "-" and "_", turns the rest into "_", drops "_" at both ends.
std::string clean_heavy_name(std::string_view name);

// The folder of one conversation's results under the session-state folder ("global" without id),
// named with the documents' file key.
std::filesystem::path heavy_results_dir(std::filesystem::path const& session_state_dir, std::string const* conv_id);
// The folder earlier versions used (the id cleaned by `clean_heavy_name`), which two ids may
// share; none when it is the folder above.
std::optional<std::filesystem::path> legacy_heavy_results_dir(
    std::filesystem::path const& session_state_dir, std::string const* conv_id);

// Orders the list newest first and keeps five, never dropping `just_added` (recorded while the
// clock went back); returns the files of dropped records that lie inside `folder` (or the old
// folder), to delete once the document is saved.
std::vector<std::filesystem::path> trim_heavy_results(SessionStateDoc& doc, HeavyToolResultMeta const& just_added,
    std::filesystem::path const& folder, std::optional<std::filesystem::path> const& legacy_folder = std::nullopt);

// Deletes regular files only, ignoring failures.
void delete_heavy_result_files(std::vector<std::filesystem::path> const& files);

// Removes one conversation's folder with everything in it, and the files of `listed` in its old
// folder; a missing folder is no failure.
Result<void> purge_heavy_tool_results(std::filesystem::path const& session_state_dir, std::string const* conv_id,
    std::vector<HeavyToolResultMeta> const& listed = {});

} // namespace zv::session_state
