#pragma once
// Read-only listings of session-state documents across the parallel slots and the repair-session
// copies in the home folder.
#include <session_state/session_list_row.hpp>
#include <session_state/store.hpp>

#include <core/error.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::session_state {

inline constexpr uint16_t k_max_slot = 47663;
inline constexpr uint16_t k_slot_port_base = 17872;

// The slot a sibling data folder belongs to: the digits after its last ".slot-" (at most 47663),
// or 0 for the development folder; none for anything else.
std::optional<uint16_t> slot_from_folder_name(std::string_view name);

// "is/<n>-..." in `nom` (else `sujet`) names slot n.
std::optional<uint16_t> slot_from_branch_name(SessionStateDoc const& doc);

// A TCP connection to 127.0.0.1:17872+slot accepted within 35 ms; nothing is sent or read.
bool is_slot_open(uint16_t slot);

// The documents of every running slot beside `app_data_dir`, in directory order.
std::vector<SessionListRow> list_slot_session_states(
    SessionStateStore const& store, std::filesystem::path const& app_data_dir);

// ~/.kelvra/ke-fix-sessions/<id8>.json for each well-formed id, in the order given.
std::vector<SessionListRow> list_ke_fix_copies_for_ids(
    std::filesystem::path const& home, std::vector<std::string> const& id8s);

// Copies with a done title modified within the hour before `now`, newest `updated_at` first.
std::vector<SessionListRow> list_recent_done_copies(
    std::filesystem::path const& home, std::chrono::system_clock::time_point now);

} // namespace zv::session_state
