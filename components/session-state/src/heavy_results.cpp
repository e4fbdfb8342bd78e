/*
 * Builds short previews of large tool results, names the folders that hold them, and limits how
 * many a session document lists. Trimming changes the document in memory and returns the files
 * that lost their record; deleting them is a separate call, so the caller can save the document in
 * between. Files named by records are picked for deletion when they resolve to a direct entry of
 * the conversation's current or older folder.
 */
#include <session_state/heavy_results.hpp>

#include <session_state/store.hpp>

#include "text.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

namespace zv::session_state {

namespace {

    // Puts the text on one line. Each line feed becomes three characters, so a preview can end up
    // longer than its limit.
    std::string show_line_feeds(std::string_view part)
    {
        std::string out;
        out.reserve(part.size());
        for (char c : part) {
            if (c == '\n')
                out += " ↵ ";
            else
                out += c;
        }
        return out;
    }

    // Whether `file` names an entry directly inside `folder`, whatever its spelling.
    bool lies_in(std::filesystem::path const& file, std::filesystem::path const& folder)
    {
        std::error_code ec;
        auto const dir = std::filesystem::weakly_canonical(folder, ec);
        if (ec)
            return false;
        auto const target = std::filesystem::weakly_canonical(file, ec);
        if (ec)
            return false;
        return target.parent_path() == dir && target.filename() != "." && target.filename() != "..";
    }

}

std::string heavy_preview(std::string_view body, std::size_t limit)
{
    std::size_t const n = text::char_count(body);
    if (n <= limit)
        return show_line_feeds(body);
    std::size_t const head = limit / 2;
    // With 1000 characters and a limit of 500, the head takes 250, the tail 500 - 250 - 20 = 230,
    // and the marker reports 520 left out. The test comes before the subtraction because size_t
    // would wrap: a limit of 30 has a head of 15 and no tail.
    std::size_t const tail = limit > head + 20 ? limit - head - 20 : 0;
    std::string const head_text = text::first_chars(body, head);
    std::string const tail_text = tail == 0 ? std::string() : text::last_chars(body, tail);
    return fmt::format(
        "{} ... (+{} ch.) ... {}", show_line_feeds(head_text), n - head - tail, show_line_feeds(tail_text));
}

// Keeps ASCII letters, digits, "-" and "_", and turns anything else into "_", with one per UTF-8
// character rather than per byte. "web.café" becomes "web_caf_" and, once the outer underscores
// are cut, "web_caf". A name with nothing to keep gives an empty string.
std::string clean_heavy_name(std::string_view name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        auto const c = static_cast<unsigned char>(name[i]);
        std::size_t len = 1;
        if (c >= 0xC0)
            len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        bool const keep = len == 1
            && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
        out += keep ? static_cast<char>(c) : '_';
        // A multi-byte character cut off at the end of the name must not carry the index past it.
        i += std::min(len, name.size() - i);
    }
    auto const first = out.find_first_not_of('_');
    if (first == std::string::npos)
        return {};
    auto const last = out.find_last_not_of('_');
    return out.substr(first, last - first + 1);
}

std::filesystem::path heavy_results_dir(std::filesystem::path const& session_state_dir, std::string const* conv_id)
{
    std::string folder = conv_id && !conv_id->empty() ? session_state_key(*conv_id) : std::string();
    if (folder.empty())
        folder = "global";
    return session_state_dir / "heavy_tool_results" / folder;
}

// Cleaning can merge different ids: "a.b" and "a/b" both give "a_b", so this folder may hold
// another conversation's files. The result is empty when the older and current paths are the same,
// as they are for a null id.
std::optional<std::filesystem::path> legacy_heavy_results_dir(
    std::filesystem::path const& session_state_dir, std::string const* conv_id)
{
    std::string folder = conv_id ? clean_heavy_name(*conv_id) : std::string();
    if (folder.empty())
        folder = "global";
    auto path = session_state_dir / "heavy_tool_results" / folder;
    if (path == heavy_results_dir(session_state_dir, conv_id))
        return std::nullopt;
    return path;
}

std::vector<std::filesystem::path> trim_heavy_results(SessionStateDoc& doc, HeavyToolResultMeta const& just_added,
    std::filesystem::path const& folder, std::optional<std::filesystem::path> const& legacy_folder)
{
    auto& list = doc.heavy_tool_results;
    std::stable_sort(
        list.begin(), list.end(), [](auto const& a, auto const& b) { return a.timestamp_ms > b.timestamp_ms; });
    if (list.size() <= k_max_heavy_results)
        return {};
    auto kept_end = list.begin() + static_cast<std::ptrdiff_t>(k_max_heavy_results);
    auto added = std::find(list.begin(), list.end(), just_added);
    // With a cap of 3 and sorted times 9, 8, 7, 5, where 5 was just added, the rotation gives 9,
    // 8, 5, 7 and it is 7 that goes.
    if (added != list.end() && added >= kept_end) {
        // The clock went back: the record just written stays, the oldest other one goes.
        std::rotate(kept_end - 1, added, added + 1);
    }
    std::vector<std::filesystem::path> files;
    for (auto it = kept_end; it != list.end(); ++it) {
        std::filesystem::path const file(it->result_path);
        // A record pointing outside both folders still leaves the list, but its file is not
        // returned for deletion.
        if (lies_in(file, folder) || (legacy_folder && lies_in(file, *legacy_folder)))
            files.push_back(file);
    }
    list.erase(kept_end, list.end());
    return files;
}

void delete_heavy_result_files(std::vector<std::filesystem::path> const& files)
{
    for (auto const& file : files) {
        std::error_code ignored;
        // The link itself is examined, not what it points to, so links and directories are left
        // alone.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ignored)))
            std::filesystem::remove(file, ignored);
    }
}

Result<void> purge_heavy_tool_results(std::filesystem::path const& session_state_dir, std::string const* conv_id,
    std::vector<HeavyToolResultMeta> const& listed)
{
    // The old folder name may be shared with another id: only this document's own files go.
    if (auto legacy = legacy_heavy_results_dir(session_state_dir, conv_id)) {
        std::vector<std::filesystem::path> files;
        for (auto const& meta : listed) {
            std::filesystem::path const file(meta.result_path);
            if (lies_in(file, *legacy))
                files.push_back(file);
        }
        delete_heavy_result_files(files);
        std::error_code ignored;
        // Plain remove deletes a directory when it is empty, so the shared folder stays as long as
        // another id has files in it.
        std::filesystem::remove(*legacy, ignored);
    }
    auto const folder = heavy_results_dir(session_state_dir, conv_id);
    std::error_code ec;
    auto const status = std::filesystem::symlink_status(folder, ec);
    if (ec || !std::filesystem::exists(status))
        return {};
    // The current folder goes whole, including files that no record in `listed` names.
    std::filesystem::remove_all(folder, ec);
    if (ec)
        return make_error(fmt::format("Échec purge {} : {}", folder.string(), ec.message()));
    return {};
}

} // namespace zv::session_state
