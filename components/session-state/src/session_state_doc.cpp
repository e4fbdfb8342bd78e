/*
 * Builds a blank document with one time for creation and update, and cuts a group short after one
 * conversation; both work in memory, so saving is left to the caller.
 */
#include <session_state/session_state_doc.hpp>

#include <algorithm>

namespace zv::session_state {

SessionStateDoc new_session_state_doc(std::optional<std::string> conv_id, std::string const& now_text)
{
    SessionStateDoc doc;
    doc.conv_id = std::move(conv_id);
    doc.created_at = now_text;
    doc.updated_at = now_text;
    return doc;
}

// The conversation itself stays, as last member: from A, B, C, detaching B returns C and leaves A,
// B.
std::vector<std::string> detach_conv_from_convgroup(SessionStateDoc& doc, std::string const& conv_id)
{
    std::vector<std::string> removed;
    auto& members = doc.convgroup_members;
    auto const it = std::find(members.begin(), members.end(), conv_id);
    if (it != members.end()) {
        removed.assign(it + 1, members.end());
        members.erase(it + 1, members.end());
    }
    // Its page is open again: page 2 with next 3 becomes no page with next 2.
    if (doc.convgroup_page) {
        doc.convgroup_next_page = *doc.convgroup_page;
        doc.convgroup_page.reset();
    }
    // One member alone is no group, so detaching A above clears every group field.
    if (members.size() < 2) {
        members.clear();
        doc.convgroup_id.reset();
        doc.convgroup_title.reset();
        doc.convgroup_page.reset();
        doc.convgroup_next_page.reset();
    }
    return removed;
}

} // namespace zv::session_state
