#pragma once
// The command vocabulary: every name the page may call, its kind and owning subsystem,
// fixed at build time.
#include <shell/command/binder.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zv::dispatch {

struct CommandEntry {
    std::string_view name;
    shell::CommandKind kind;
    uint8_t owner; // subsystem number
};

inline constexpr size_t k_command_count = 178;
inline constexpr size_t k_min_name_length = 7;
inline constexpr size_t k_max_name_length = 36;

// Sorted by length, then bytes.
std::span<CommandEntry const> command_table();

// Index of the entry whose name is exactly `name`; compares only with names of the same
// length and allocates nothing.
std::optional<size_t> find_command(std::string_view name);

} // namespace zv::dispatch
