#pragma once
// Reading and writing the session-state document in its three written forms.
#include <session_state/session_state_doc.hpp>

#include <core/error.hpp>
#include <core/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zv::session_state {

// Text reading of a whole stored document (no version check, no migration).
Result<SessionStateDoc> parse_session_state_doc(std::string_view text);

// Tree reading of a whole document.
Result<SessionStateDoc> deserialize_session_state_doc_value(json::Value const& tree);

// Brings a version 1 to 11 tree forward to 12 (a numeric phase becomes its decimal text);
// false when the tree holds no readable version (not an object, version missing or not 1..12).
bool bring_session_state_forward(json::Value& tree);

// The loader's reading: parse, bring forward, tree reading; none on any failure.
std::optional<SessionStateDoc> read_stored_session_state(std::string_view text);

// The stored form: all 34 keys, two-space indentation, no final line feed.
std::string write_session_state_doc(SessionStateDoc const& doc);

// The compact form of command replies, keys in stored order.
std::string write_session_state_doc_compact(SessionStateDoc const& doc);

// The document as a tree, every object's keys in byte order (change events).
json::Value session_state_doc_tree(SessionStateDoc const& doc);

} // namespace zv::session_state
