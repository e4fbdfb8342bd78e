/*
 * Applies one update operation to a session-state document in memory and answers with a French
 * sentence: a confirmation, or a refusal carried as the error value. `apply_update_op` visits the
 * operation with `Applier`, whose overloads edit the lists directly or hand over to the field,
 * gate and usage-round helpers. Operations that may name an item by index or by text share
 * `resolve_item`, so they refuse in the same terms. `apply_terminal_marking` prepares the writes
 * that spread a final title over a conversation group. Nothing here saves: callers get back the
 * changed document or a list of writes.
 */
#include <core/cut_values.hpp>
#include <session_state/update_ops.hpp>

#include <session_state/chrono.hpp>

#include "text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zv::session_state {

namespace {

    std::string cost_text(double cost) { return fmt::format("{:.4f}", cost); }

    std::string const& text_of(std::string const& note) { return note; }
    std::string const& text_of(TodoItem const& item) { return item.text; }

    // Builds one line per item, such as `  [0] first`, numbered with the index that `resolve_item`
    // accepts. An empty list gives a sentence, so a refusal never ends on a bare heading.
    template<typename Item>
    std::string item_listing(std::string const& label, std::vector<Item> const& items)
    {
        if (items.empty())
            return "aucun " + label + " enregistré";
        std::string out;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                out += '\n';
            out += fmt::format("  [{}] {}", i, text::first_chars(text_of(items[i]), 90));
        }
        return out;
    }

    // The item an edit names, read where it is; the listing is written for a refusal only, so
    // that naming one item of a long list costs no copy of the list.
    template<typename Item>
    std::expected<std::size_t, std::string> resolve_item(std::string const& label, std::optional<uint64_t> index,
        std::optional<std::string> const& match, std::vector<Item> const& items)
    {
        auto listing = [&] { return item_listing(label, items); };
        // An index wins over a text when both are given: one out of range is refused even if the
        // text would have matched. The bound is checked before the cast, so the value is known to
        // fit.
        if (index) {
            if (*index < items.size())
                return static_cast<std::size_t>(*index);
            return std::unexpected(fmt::format(
                "{}[{}] hors limites (len={}). {}s disponibles :\n{}", label, *index, items.size(), label, listing()));
        }
        // A missing text and a blank one are treated alike. Stopping here matters because an empty
        // search text is found in every string and would match the whole list.
        std::string_view const q = match ? text::trim(*match) : std::string_view {};
        if (q.empty()) {
            return std::unexpected(
                fmt::format("{} à désigner : passe `index` (entier) ou le texte du {}. {}s disponibles :\n{}", label,
                    label, label, listing()));
        }
        // Equal texts, trimmed on both sides, are looked for first. With items `fix` and `fix
        // tests`, the text `fix` picks index 0 alone; a substring search would find both and
        // refuse.
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (text::trim(text_of(items[i])) == q)
                candidates.push_back(i);
        }
        if (candidates.empty()) {
            // The substring pass runs only when no item equals the text. It is case-sensitive:
            // `tests` finds `fix tests`, `Tests` does not.
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (text_of(items[i]).find(q) != std::string::npos)
                    candidates.push_back(i);
            }
        }
        // Two items with the same text are not decided between: they end in the last refusal,
        // which prints their indexes so that the request can be repeated with `index`.
        if (candidates.size() == 1)
            return candidates.front();
        if (candidates.empty())
            return std::unexpected(
                fmt::format("aucun {} ne correspond à ce texte. {}s disponibles :\n{}", label, label, listing()));
        return std::unexpected(
            fmt::format("{} {}s correspondent à ce texte (index [{}]) — précise `index`. {}s disponibles :\n{}",
                candidates.size(), label, fmt::join(candidates, ", "), label, listing()));
    }

    OpResult set_text_field(
        std::optional<std::string>& slot, std::string const& name, std::optional<std::string> const& value)
    {
        // No value and an empty string both clear the field. The value is not trimmed, so one made
        // of spaces is stored as given.
        if (!value || value->empty()) {
            slot.reset();
            return name + " effacé";
        }
        slot = *value;
        return name + " = " + text::quoted(*value);
    }

    // Accepts eight characters among 0-9 and a-f: `0a1b2c3d` passes, `0A1B2C3D` and `0a1b2c3` do
    // not.
    bool is_lower_hex8(std::string_view v)
    {
        if (v.size() != 8)
            return false;
        for (char c : v) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        }
        return true;
    }

    OpResult set_field(SessionStateDoc& doc, SetField const& op, Clock const& clock)
    {
        auto const& name = op.field;
        if (name == "sujet")
            return set_text_field(doc.sujet, name, op.value);
        if (name == "bug")
            return set_text_field(doc.bug, name, op.value);
        if (name == "fix")
            return set_text_field(doc.fix, name, op.value);
        if (name == "nom")
            return set_text_field(doc.nom, name, op.value);
        if (name == "done_title") {
            OpResult result = set_text_field(doc.done_title, name, op.value);
            // A cleared title stops here, leaving phase, group title and chrono as they were. Only
            // a title that is set marks the session as finished.
            if (!doc.done_title)
                return result;
            int64_t const now = clock.now_ms();
            // Setting the title also copies it to the group title when the conversation has a
            // group, moves the phase to the terminal marker and stops the chrono. The outcome of
            // `set_phase` is dropped, so the reply speaks of the title only.
            if (doc.convgroup_id)
                doc.convgroup_title = *doc.done_title;
            (void)set_phase(doc, std::string(k_terminal_marker), now);
            apply_chrono(doc, ChronoMode::Stop, PhaseKind::WaitUser, clock.now_ms());
            return result;
        }
        if (name == "phase")
            return set_phase(doc, op.value, clock.now_ms());
        if (name == "id8" || name == "ke_fix_mode") {
            // Trimmed before the checks, unlike the free texts above: `0a1b2c3d` with spaces
            // around it is accepted and stored without them, and a blank value clears the field.
            std::string const v(op.value ? text::trim(*op.value) : std::string_view {});
            auto& slot = name == "id8" ? doc.id8 : doc.ke_fix_mode;
            if (v.empty()) {
                slot.reset();
                return name + " effacé";
            }
            // Both checks come before the assignment, so a refused value leaves the old one in
            // place.
            if (name == "id8" && !is_lower_hex8(v))
                return std::unexpected("id8 invalide : " + text::quoted(v) + " (attendu 8 hex minuscules)");
            if (name == "ke_fix_mode" && v != "stop_often")
                return std::unexpected("ke_fix_mode invalide : " + text::quoted(v) + " (autorisé : stop_often)");
            slot = v;
            return name + " = " + v;
        }
        return std::unexpected(
            "Champ inconnu : '" + name + "'. Autorisés : sujet, bug, fix, nom, done_title, phase, id8, ke_fix_mode.");
    }

    OpResult gate_open(SessionStateDoc& doc, GateOpen const& op, Clock const& clock)
    {
        std::string const label = text::first_chars(text::trim(op.label), 160);
        std::optional<std::string> const kind = text::trimmed_cut(op.kind, 40);
        if (label.empty())
            return std::unexpected(std::string("gate_open: label vide"));
        // Opening the same gate twice in a row succeeds without a second record. Only the last
        // gate is compared, so the same label is recorded again once that gate is answered or
        // another one follows it.
        if (!doc.gates.empty()) {
            auto const& last = doc.gates.back();
            if (!last.answered_at && last.label == label && last.kind == kind)
                return "gate déjà ouverte : " + label;
        }
        // The phase number counts the gates of this kind already recorded, answered or not: with
        // two of them, the new one asks for phase `3.3`. The phase is set before the record is
        // added, so a refusal returns with the gate list untouched.
        if (kind == "ke_fix_merge") {
            std::size_t merges = 0;
            for (auto const& gate : doc.gates)
                merges += gate.kind == "ke_fix_merge" ? 1 : 0;
            auto phase = set_phase(doc, fmt::format("3.{}", merges + 1), clock.now_ms());
            if (!phase)
                return phase;
        }
        doc.gates.push_back(GateRecord { label, kind, clock.now_ms(), std::nullopt, std::nullopt });
        return "gate ouverte : " + label;
    }

    OpResult gate_close(SessionStateDoc& doc, GateClose const& op, Clock const& clock)
    {
        // Walks from the newest gate back and closes the first one without an answer. With A open,
        // B open and C answered, B is closed and A stays open.
        for (auto it = doc.gates.rbegin(); it != doc.gates.rend(); ++it) {
            if (it->answered_at)
                continue;
            it->answered_at = clock.now_ms();
            it->choice = text::trimmed_cut(op.choice, 160);
            return "gate close : " + it->label;
        }
        // Having nothing to close is an ordinary reply, not an error value.
        return std::string("gate_close : aucune gate ouverte");
    }

    OpResult add_usage_round(SessionStateDoc& doc, AddUsageRound const& op, Clock const& clock)
    {
        auto const id = text::trimmed_cut(op.request_id, 160);
        // The request id makes a repeat harmless: the round already held is kept unchanged. Rounds
        // without an id are added each time, and an id whose round was dropped by the limit below
        // counts as new.
        if (id) {
            for (auto const& round : doc.usage_rounds) {
                if (round.request_id == id)
                    return "usage_round déjà enregistré : " + *id;
            }
        }
        doc.usage_rounds.push_back(UsageRoundRecord { clock.now_ms(), id, text::trimmed_cut(op.model, 160), op.tok_in,
            op.tok_out, op.tok_cr, op.tok_cw, op.context_tokens, op.cost_usd, op.duration_ms });
        if (doc.usage_rounds.size() > k_max_usage_rounds) {
            // The oldest rounds go first, as many as needed, so a list that arrives well over the
            // limit is brought back to it at once.
            auto const excess = static_cast<std::ptrdiff_t>(doc.usage_rounds.size() - k_max_usage_rounds);
            doc.usage_rounds.erase(doc.usage_rounds.begin(), doc.usage_rounds.begin() + excess);
        }
        return fmt::format("usage_round ajouté : ctx={} cost={}", op.context_tokens, cost_text(op.cost_usd));
    }

    // Holds references for the length of one `std::visit`. An operation type with no fitting
    // overload does not compile, so a new one has to be handled here.
    struct Applier {
        SessionStateDoc& doc;
        Clock const& clock;

        OpResult operator()(SetField const& op) { return set_field(doc, op, clock); }

        OpResult operator()(AddCommit const& op)
        {
            doc.commits.push_back(CommitNote { op.hash, op.subject });
            return "commit ajouté : " + text::first_chars(op.hash, 8) + " " + op.subject;
        }

        OpResult operator()(AddTodo const& op)
        {
            doc.todo.push_back(TodoItem { op.text, false });
            return fmt::format("todo[{}] ajouté : {}", doc.todo.size() - 1, op.text);
        }

        OpResult operator()(MarkTodoDone const& op)
        {
            auto const index = resolve_item("todo", op.index, op.text, doc.todo);
            if (!index)
                return std::unexpected(index.error());
            auto& item = doc.todo[*index];
            // A request that leaves `done` out marks the item as done; `false` reopens it.
            item.done = op.done.value_or(true);
            return fmt::format("todo[{}] {} : {}", *index, item.done ? "marqué fait" : "remis à faire", item.text);
        }

        OpResult operator()(RemoveTodo const& op)
        {
            auto const index = resolve_item("todo", op.index, op.text, doc.todo);
            if (!index)
                return std::unexpected(index.error());
            // Copied before the erase destroys the text that the reply quotes. Later items move
            // down by one, so indexes from an earlier listing no longer hold.
            std::string const removed = doc.todo[*index].text;
            doc.todo.erase(doc.todo.begin() + static_cast<std::ptrdiff_t>(*index));
            return fmt::format("todo[{}] retiré : {}", *index, removed);
        }

        OpResult operator()(AddReference const& op)
        {
            std::string const path(text::trim(op.path));
            if (path.empty())
                return std::unexpected(std::string("reference.path vide"));
            std::optional<std::string> note;
            // A blank note is stored as no note at all.
            if (op.note) {
                std::string trimmed(text::trim(*op.note));
                if (!trimmed.empty())
                    note = std::move(trimmed);
            }
            doc.references.push_back(ReferenceNote { path, note });
            return fmt::format("reference[{}] ajoutée : {}", doc.references.size() - 1, path);
        }

        OpResult operator()(RemoveReference const& op)
        {
            if (op.index >= doc.references.size())
                return std::unexpected(
                    fmt::format("reference[{}] hors limites (len={})", op.index, doc.references.size()));
            std::string const removed = doc.references[op.index].path;
            doc.references.erase(doc.references.begin() + static_cast<std::ptrdiff_t>(op.index));
            return fmt::format("reference[{}] retirée : {}", op.index, removed);
        }

        OpResult operator()(AddNote const& op)
        {
            // A note is a remark, re-read with the whole document at every update: a few KB of it.
            doc.notes.push_back(cut_with_ellipsis(op.text));
            return fmt::format("note[{}] ajoutée : {}", doc.notes.size() - 1, doc.notes.back());
        }

        OpResult operator()(RemoveNote const& op)
        {
            // `text` serves as the search text only when `note` is absent; a blank `note` still
            // takes precedence over it.
            auto const index = resolve_item("note", op.index, op.note ? op.note : op.text, doc.notes);
            if (!index)
                return std::unexpected(index.error());
            std::string const removed = doc.notes[*index];
            doc.notes.erase(doc.notes.begin() + static_cast<std::ptrdiff_t>(*index));
            return fmt::format("note[{}] retirée : {}", *index, cut_with_ellipsis(removed));
        }

        OpResult operator()(GateOpen const& op) { return gate_open(doc, op, clock); }
        OpResult operator()(GateClose const& op) { return gate_close(doc, op, clock); }

        OpResult operator()(SetUsage const& op)
        {
            // Replaces the whole snapshot; nothing is added to the previous figures.
            doc.usage = UsageSnapshot { op.tok_in, op.tok_out, op.tok_cr, op.tok_cw, op.context_tokens, op.cost_usd,
                op.rounds, clock.now_text() };
            return fmt::format("usage maj : ctx={} cost={}", op.context_tokens, cost_text(op.cost_usd));
        }

        OpResult operator()(AddUsageRound const& op) { return add_usage_round(doc, op, clock); }
    };

}

OpResult apply_update_op(SessionStateDoc& doc, UpdateOp const& op, Clock const& clock)
{
    return std::visit(Applier { doc, clock }, op);
}

std::expected<std::size_t, std::string> resolve_list_item(std::string const& label, std::optional<uint64_t> index,
    std::optional<std::string> const& match, std::vector<std::string> const& items)
{
    return resolve_item(label, index, match, items);
}

// Returns the writes to make, the working document first. Other members of its group follow only
// when a final title was given and the conversation has a group.
std::vector<SessionStateWrite> apply_terminal_marking(std::optional<SessionStateDoc> const& previous,
    SessionStateDoc const& working, std::vector<SessionStateDoc> const& stored,
    std::optional<std::string> const& done_title, std::string const& time_text, Clock const& clock)
{
    std::vector<SessionStateWrite> writes;
    writes.push_back(SessionStateWrite { working, previous, working.conv_id });
    if (!done_title || !working.convgroup_id)
        return writes;
    for (auto const& member : stored) {
        // The working conversation is skipped because its write is already queued; its stored copy
        // would bring a second, older version.
        if (member.conv_id == working.conv_id || member.convgroup_id != working.convgroup_id)
            continue;
        // The change is made on a copy, since the write also carries the member as it was stored.
        SessionStateDoc marked = member;
        marked.convgroup_title = *done_title;
        (void)set_phase(marked, std::string(k_terminal_marker), clock.now_ms());
        marked.updated_at = time_text;
        writes.push_back(SessionStateWrite { std::move(marked), member, member.conv_id });
    }
    return writes;
}

} // namespace zv::session_state
