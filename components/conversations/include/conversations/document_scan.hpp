#pragma once
// One pass over a JSON text that tells whether the store's tolerant reader (lenient_json.hpp)
// reads it, without building it: conversation documents are checked before they are stored, and
// the listing's summary is read back, at the speed of a scan.
#include <core/error.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv::conversations {

enum class ScanFault {
    // Not JSON as the reader reads it; the error holds the reader's own text and position.
    Syntax,
    // More arrays and objects open inside one another than the reader allows.
    TooDeep,
};

struct ScanFailure {
    ScanFault fault { ScanFault::Syntax };
    std::string message;
};

// A member of the top-level object as it passes: its key's text between the quotes (escapes
// left as written, `key_escaped` says whether there are any) and its value's text.
struct TopLevelMember {
    std::string_view key;
    bool key_escaped { false };
    std::string_view value;
};

struct ScanShape {
    // The text is one object (its members went to the callback).
    bool object { false };
};

// Accepts exactly what `parse_json_lenient` accepts. On a refusal the message is the reader's.
std::expected<ScanShape, ScanFailure> scan_json(
    std::string_view text, std::function<void(TopLevelMember const&)> const& on_top_level_member = {});

// The text of a scanned string value (quotes included), decoded; none for a value that is not a
// string.
std::optional<std::string> scanned_string(std::string_view value_text);
// A scanned key decoded (`key_escaped` false: the text itself).
std::string scanned_key(TopLevelMember const& member);

} // namespace zv::conversations
