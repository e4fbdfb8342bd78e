#pragma once
// The file-name key of a store keyed by an id the page or the model chose (a conversation id,
// a plan id): readable where it can be, never shared by two ids.
#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// An id of at most `readable_chars` ASCII letters, digits, '-' and '_': its own file key.
bool is_plain_file_id(std::string_view id, size_t readable_chars);

// The id itself when plain; otherwise its readable form (below) followed by '.' and a 64-bit
// hash of the whole id, so that two ids never share a file.
std::string id_file_key(std::string_view id, size_t readable_chars);

// The key earlier versions gave every id: ASCII letters, digits, '-' and '_' kept, any other
// character as one '_', cut at `readable_chars`. Two ids may share it, so a file found under it
// is only taken after checking whose it is.
std::string legacy_id_file_key(std::string_view id, size_t readable_chars);

} // namespace zv
