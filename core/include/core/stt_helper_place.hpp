#pragma once
// Where the local speech-to-text helper lies. It runs unconfined, so confined commands must
// find both its name and the file that name leads to read-only, and what runs must be the file
// that was judged.
#include <core/error.hpp>

#include <filesystem>
#include <string_view>
#include <vector>

namespace zv {

// The helper's file name beside the executable.
inline constexpr std::string_view k_stt_helper_file_name = "zentrova-stt-local";

struct SttHelperPlace {
    std::filesystem::path named; // ZENTROVA_STT_LOCAL_BIN, or the file beside an executable
    std::filesystem::path resolved; // the real file it leads to, resolved once
};

// ZENTROVA_STT_LOCAL_BIN when set (absolute only), else the helper beside the first of
// `executables` that has one.
Result<SttHelperPlace> locate_stt_helper(std::vector<std::filesystem::path> const& executables);

// The folders kept read-only to confined commands: the name's and the real file's, both
// canonical.
std::vector<std::filesystem::path> stt_helper_kept_folders(SttHelperPlace const& place);

// Opens the real file and judges it from that descriptor: a regular file with no other name (a
// hard link elsewhere, in a project say, could be rewritten by a confined command; its folders
// are kept read-only). The open descriptor (close-on-exec) is what must be started; the refusal
// is French.
Result<int> judge_stt_helper(SttHelperPlace const& place);

} // namespace zv
