#pragma once
// The list record of a conversation and its cached sidecar beside the document.
#include <conversations/io_error.hpp>

#include <core/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zv::conversations {

// The 12-key `ConvMeta` derived from a document (any JSON value).
json::Value build_conv_meta(json::Value const& document);

struct CachedConvMeta {
    uint64_t shard_bytes { 0 };
    uint64_t modified_ns { 0 };
    json::Value meta;
};

inline auto json_record(json::Tag<CachedConvMeta>)
{
    using namespace zv::json;
    return record<CachedConvMeta>("CachedConvMeta", field("shard_bytes", &CachedConvMeta::shard_bytes),
        field("modified_ns", &CachedConvMeta::modified_ns).label("u128"), field("meta", &CachedConvMeta::meta));
}

struct FileStamp {
    uint64_t bytes { 0 };
    uint64_t modified_ns { 0 };
    // Not part of a sidecar's rule; every atomic write gives the file a new one.
    uint64_t inode { 0 };
};

// Size and last-write time of a file, the time in nanoseconds since the epoch (0 before it).
std::expected<FileStamp, IoError> file_stamp(std::filesystem::path const& path);
// The same for `name` in the folder open as `dir_fd`.
std::expected<FileStamp, IoError> file_stamp_at(int dir_fd, char const* name);

std::expected<void, IoError> write_meta_cache(
    std::filesystem::path const& conv_file, std::string_view conv_id, json::Value const& meta);
// Every problem is a miss.
std::optional<json::Value> read_meta_cache(std::filesystem::path const& conv_file, std::string_view conv_id);
void remove_meta_sidecar(std::filesystem::path const& conv_file);
// Takes the sidecar from its name before a save, to this thread's temporary name beside it,
// where the save's own write_meta_cache writes the new record into the same file: a save then
// neither frees nor allocates one. A save that fails drops it instead.
void set_aside_meta_sidecar(std::filesystem::path const& conv_file);
void drop_set_aside_meta_sidecar(std::filesystem::path const& conv_file);

} // namespace zv::conversations
