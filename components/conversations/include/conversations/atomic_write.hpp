#pragma once
// The one write procedure of every conversation document and sidecar.
#include <conversations/io_error.hpp>

#include <core/temp_sweep.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <functional>
#include <span>
#include <string_view>

namespace zv::conversations {

struct AtomicWriteTiming {
    double dir_ms { 0 };
    double write_ms { 0 };
    double rename_ms { 0 };
    uint32_t attempts { 1 };
};

// Documents are flushed to disk before their rename (and the folder after it, for a new name);
// a cache that is checked against its document when read (the meta sidecars) only needs the rename.
enum class Durability { Flushed, Cache };

// A last word on the bytes once they are written and flushed, before they are published (true
// lets them through): a check run beside the write gives its verdict here.
using BeforePublish = std::function<bool()>;

// Writes `bytes` to a temporary file beside `target`, flushes it and renames it over the target
// (flushing the folder when the name is new), so that a crash leaves the old or the new content whole. A rename
// that fails because a path vanished is tried once more from the folder creation on. A refusal
// of `before_publish` removes the temporary file and fails with ECANCELED.
std::expected<AtomicWriteTiming, IoError> write_file_atomic(std::filesystem::path const& target, std::string_view bytes,
    Durability durability = Durability::Flushed, BeforePublish const& before_publish = {});
// The same for bytes given as pieces, written one after the other.
std::expected<AtomicWriteTiming, IoError> write_file_atomic(std::filesystem::path const& target,
    std::span<std::string_view const> pieces, Durability durability = Durability::Flushed,
    BeforePublish const& before_publish = {});

// Remembers that this process has just written `path` for `owner` (a conversation id), so that
// the next save can trust the file's owner without reading it back.
void note_own_write(std::filesystem::path const& path, std::string const& owner);

// The owner noted for `path` while the file there is still the one this process wrote (same
// inode, size, change and modification times); none once anything else has touched it.
std::optional<std::string> own_write_owner(std::filesystem::path const& path);

// Writes `bytes` as `target` the same durable way, but never over a file already there unless
// `may_replace` accepts it. True when written, false when an existing file was kept.
std::expected<bool, IoError> write_file_atomic_new(std::filesystem::path const& target, std::string_view bytes,
    std::function<bool(std::filesystem::path const&)> const& may_replace);

// Removes the temporary files of the folder whose writer is gone or that are older than a few
// minutes: a writer killed between its write and its rename leaves one behind.
using zv::fs::sweep_stale_temp_files;

// Each writing thread gets a temporary name of its own, so concurrent writers never share one.
std::filesystem::path atomic_temp_path(std::filesystem::path const& target);

// Test seam: runs right before each rename with the temporary path and the attempt number.
using BeforeRenameHook = std::function<void(std::filesystem::path const& temp, uint32_t attempt)>;
void set_before_rename_hook_for_tests(BeforeRenameHook hook);

// Milliseconds of a monotonic duration, as (seconds + nanoseconds / 1e9) * 1000.
double elapsed_ms(std::chrono::steady_clock::time_point since);

} // namespace zv::conversations
