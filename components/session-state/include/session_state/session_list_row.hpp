#pragma once
// One row of the session listings: the slot, whether it answers, then the document's 34 fields.
#include <session_state/records_json.hpp>
#include <session_state/session_state_doc.hpp>

#include <cstdint>
#include <optional>

namespace zv::session_state {

struct SessionListRow {
    std::optional<uint16_t> slot;
    bool slot_open { false };
    SessionStateDoc doc;
};

} // namespace zv::session_state

namespace zv::json {

template<> struct Codec<session_state::SessionListRow> {
    static std::string expected() { return "struct SessionListRow"; }
    static void write(Writer& w, session_state::SessionListRow const& row)
    {
        w.begin_object();
        w.key("slot");
        Codec<std::optional<uint16_t>>::write(w, row.slot);
        w.key("slot_open");
        w.boolean(row.slot_open);
        record_of<session_state::SessionStateDoc>().write_fields(w, row.doc);
        w.end_object();
    }
};

} // namespace zv::json
