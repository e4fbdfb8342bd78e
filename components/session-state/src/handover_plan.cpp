/*
 * Keeps handover plans as JSON files in the "handover_plans" folder of the session state
 * directory, works out which plan a conversation is concerned with, and applies operations to it.
 * An edit passes through three steps: resolve_handover_plan picks the plan id and loads the
 * document, apply_handover_plan_op computes the new document in memory, and save_handover_plan
 * writes it when the outcome says it changed. File names come from a key of the plan id, and an
 * older naming could give two ids the same file, so the plan_id stored inside a file decides whose
 * plan it is. No lock is taken here: a caller that reads, changes and saves must hold its own
 * across the three steps.
 */
#include <session_state/handover_plan.hpp>

#include <session_state/doc_format.hpp>
#include <session_state/records_json.hpp>

#include "file_io.hpp"
#include "text.hpp"

#include <core/id_file_key.hpp>

#include <cstdio>

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

namespace zv::session_state {

namespace fs = std::filesystem;

std::string handover_plan_file_name(std::string_view plan_id)
{
    return "handover_plan__" + session_state_key(plan_id) + ".json";
}

Result<fs::path> handover_plan_path(SessionStateStore const& store, std::string_view plan_id)
{
    auto dir = TRY(store.session_state_dir());
    return dir / "handover_plans" / handover_plan_file_name(plan_id);
}

namespace {

    // Gives no path when is_plain_file_id accepts the id: for such an id the older name is not
    // looked up at all. An unavailable session state directory gives the same empty result.
    std::optional<fs::path> legacy_plan_path(SessionStateStore const& store, std::string_view plan_id)
    {
        if (is_plain_file_id(plan_id, k_session_state_key_chars))
            return std::nullopt;
        auto dir = store.session_state_dir();
        if (!dir)
            return std::nullopt;
        return *dir / "handover_plans" / ("handover_plan__" + legacy_session_state_key(plan_id) + ".json");
    }

    // A missing file, an unreadable one and one that does not parse all come back as nullopt, so
    // callers cannot tell them apart.
    std::optional<HandoverPlanDoc> read_plan_file(fs::path const& path)
    {
        auto text = file_io::read_text(path);
        if (!text)
            return std::nullopt;
        auto plan = parse_handover_plan_doc(*text);
        if (!plan)
            return std::nullopt;
        return std::move(*plan);
    }

    // The plan under the old shared name, when it is this id's own.
    std::optional<HandoverPlanDoc> read_legacy_plan(SessionStateStore const& store, std::string_view plan_id)
    {
        auto legacy = legacy_plan_path(store, plan_id);
        if (!legacy)
            return std::nullopt;
        auto plan = read_plan_file(*legacy);
        // The older key can be shared, so a plan found there counts when the id written inside it
        // matches exactly.
        if (!plan || plan->plan_id != plan_id)
            return std::nullopt;
        return plan;
    }

    // Reads the file again before deleting it, so that another id's plan under the shared name
    // stays. A failed deletion is ignored: the plan then remains readable under its older name.
    void remove_legacy_plan(SessionStateStore const& store, std::string_view plan_id)
    {
        std::error_code ignored;
        if (read_legacy_plan(store, plan_id))
            fs::remove(*legacy_plan_path(store, plan_id), ignored);
    }

}

// A plan that parses under the current name settles the answer: if it belongs to another id the
// result is empty, and the older name is not tried. The older name is consulted when the first
// file is missing or cannot be parsed.
std::optional<HandoverPlanDoc> load_handover_plan(SessionStateStore const& store, std::string_view plan_id)
{
    auto path = handover_plan_path(store, plan_id);
    if (!path)
        return std::nullopt;
    if (auto plan = read_plan_file(*path))
        return plan->plan_id == plan_id ? std::move(plan) : std::nullopt;
    return read_legacy_plan(store, plan_id);
}

// Writes under the current name first and removes the older copy last, so a failed write returns
// its error while the older copy still exists.
Result<void> save_handover_plan(SessionStateStore const& store, HandoverPlanDoc const& plan)
{
    auto path = TRY(handover_plan_path(store, plan.plan_id));
    fs::path const folder = path.parent_path();
    if (folder.empty())
        return make_error("dossier de plan invalide");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return make_error(fmt::format("mkdir {}: {}", folder.string(), ec.message()));
    if (!path.has_filename())
        return make_error(fmt::format("chemin sans nom de fichier : {}", path.string()));
    // Another id's plan under an old shared name moves to its own name first.
    if (auto held = read_plan_file(path); held && held->plan_id != plan.plan_id) {
        // The move happens when the other plan's own name is a different path and is still free.
        // symlink_status does not follow links, so even a dangling link counts as a taken name and
        // is not overwritten by the rename.
        auto own = handover_plan_path(store, held->plan_id);
        if (own && *own != path && !fs::exists(fs::symlink_status(*own, ec)))
            ::rename(path.c_str(), own->c_str());
    }
    TRY(file_io::replace_file(path, json::to_pretty_text(plan)));
    remove_legacy_plan(store, plan.plan_id);
    return {};
}

// Removing a plan that does not exist succeeds. The copy under the older name goes first, and that
// happens even when nothing is found under the current one.
Result<void> remove_handover_plan(SessionStateStore const& store, std::string_view plan_id)
{
    auto path = TRY(handover_plan_path(store, plan_id));
    remove_legacy_plan(store, plan_id);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
        return {};
    // A file holding another id's plan is left in place, with success as the result. A file that
    // does not parse names no owner, so it is deleted.
    if (auto held = read_plan_file(path); held && held->plan_id != plan_id)
        return {};
    fs::remove(path, ec);
    if (ec)
        return make_error(fmt::format("suppression {}: {}", path.string(), ec.message()));
    return {};
}

namespace {

    // A plan without validation can be taken over by any caller. Once validated, it fits just the
    // handover whose source gave the approval: approved by "b", it serves source "b" and is
    // refused for source "c" or for no source.
    bool usable_old_plan(HandoverPlanDoc const& plan, std::optional<std::string> const& source)
    {
        if (!plan.validation)
            return true;
        return source && plan.validation->source_conv_id == *source;
    }

}

// The last member of the group is the target, and its id is the plan id; the one before it is the
// source. With members a, b, c, a call from a, b or c resolves to plan c with source b. An empty
// list or a blank last member falls back on the group id.
std::expected<ResolvedPlan, std::string> resolve_handover_plan(
    SessionStateStore const& store, std::string const& conv_id)
{
    auto doc = store.load_session_state(conv_id);
    if (!doc)
        return std::unexpected("aucun session_state pour " + conv_id);
    auto const& members = doc->convgroup_members;

    std::string plan_id;
    if (!members.empty() && !text::trim(members.back()).empty())
        plan_id = members.back();
    else if (doc->convgroup_id && !text::trim(*doc->convgroup_id).empty())
        plan_id = *doc->convgroup_id;
    else
        return std::unexpected("aucun document de passation : conversation hors convgroup");

    // An empty member list skips this check, so a conversation that has just a group id still
    // resolves.
    if (!members.empty() && std::find(members.begin(), members.end(), conv_id) == members.end())
        return std::unexpected("conversation absente de son convgroup");

    // Stays empty when the plan id is not among the members or stands first, and a validated plan
    // under the group id is then not accepted. With a repeated id, the first occurrence decides
    // the source.
    std::optional<std::string> source;
    auto const first = std::find(members.begin(), members.end(), plan_id);
    if (first != members.end() && first != members.begin())
        source = *(first - 1);

    if (auto plan = load_handover_plan(store, plan_id))
        return ResolvedPlan { plan_id, std::move(plan) };
    // Falls back on a plan stored under the group id. The result carries the target's id, but the
    // document inside keeps the group id as its plan_id, so saving an edited copy writes to the
    // group's file again.
    if (doc->convgroup_id && *doc->convgroup_id != plan_id) {
        auto old = load_handover_plan(store, *doc->convgroup_id);
        if (old && usable_old_plan(*old, source))
            return ResolvedPlan { plan_id, std::move(old) };
    }
    // Having no plan is still a success: the id is what an initialize operation needs to create
    // one.
    return ResolvedPlan { plan_id, std::nullopt };
}

// Looks under the target's id first, then under the source's group id. Unlike
// resolve_handover_plan, the returned plan_id is the id under which the plan was found, so it
// names the file to act on.
std::optional<ResolvedPlan> find_handover_plan_for_cancel(
    SessionStateStore const& store, std::string const& source_id, std::string const& target_id)
{
    if (auto plan = load_handover_plan(store, target_id))
        return ResolvedPlan { target_id, std::move(plan) };
    auto source = store.load_session_state(source_id);
    if (!source || !source->convgroup_id || *source->convgroup_id == target_id)
        return std::nullopt;
    auto old = load_handover_plan(store, *source->convgroup_id);
    if (!old || !usable_old_plan(*old, source_id))
        return std::nullopt;
    return ResolvedPlan { *source->convgroup_id, std::move(old) };
}

namespace {

    // The pointer leads into the caller's object and lives no longer than it. An unknown name
    // gives nullptr, which the caller has to test before writing.
    std::string* section_of(HandoverPlanSections& sections, std::string const& name)
    {
        if (name == "context")
            return &sections.context;
        if (name == "completed")
            return &sections.completed;
        if (name == "remaining")
            return &sections.remaining;
        return nullptr;
    }

    // A refusal hands back the plan as it stands, so the caller can see the current revision, and
    // marks nothing as changed.
    PlanOpOutcome refused(std::string content, std::optional<HandoverPlanDoc> const& plan)
    {
        return PlanOpOutcome { true, std::move(content), plan, false };
    }

}

// Works on copies and touches no file. The expected revision guards against lost edits: at v3, an
// update expecting 3 produces v4, and a second one still expecting 3 is refused with both numbers
// in its message.
PlanOpOutcome apply_handover_plan_op(
    ResolvedPlan const& resolved, HandoverPlanOp const& op, std::string const& conv_id, std::string const& time_text)
{
    auto const& current = resolved.plan;
    if (auto const* init = std::get_if<PlanInitialize>(&op)) {
        if (current)
            return refused(
                fmt::format("document déjà initialisé en v{} ; utilise update_section", current->revision), current);
        HandoverPlanDoc plan;
        plan.schema_version = 1;
        plan.plan_id = resolved.plan_id;
        plan.revision = 1;
        plan.sections = { init->context, init->completed, init->remaining };
        plan.created_at = time_text;
        plan.updated_at = time_text;
        return PlanOpOutcome { false, "document de passation initialisé en v1", std::move(plan), true };
    }
    if (auto const* update = std::get_if<PlanUpdateSection>(&op)) {
        if (!current)
            return refused("document absent ; initialise-le d’abord", std::nullopt);
        if (update->expected_revision != current->revision)
            return refused(fmt::format("révision obsolète : attendue v{}, actuelle v{}", update->expected_revision,
                               current->revision),
                current);
        HandoverPlanDoc plan = *current;
        std::string* section = section_of(plan.sections, update->section);
        if (!section)
            return refused("section inconnue : context|completed|remaining", current);
        // Writing the same text again is a success without a new revision, so an existing
        // validation survives it.
        if (*section == update->value)
            return PlanOpOutcome { false,
                fmt::format("section {} inchangée ; document v{}", update->section, current->revision), current,
                false };
        *section = update->value;
        plan.revision += 1;
        // An approval covers the text as it was, so any real change of a section withdraws it.
        plan.validation.reset();
        plan.updated_at = time_text;
        std::string content = fmt::format("section {} mise à jour ; document v{}", update->section, plan.revision);
        return PlanOpOutcome { false, std::move(content), std::move(plan), true };
    }
    // The two other alternatives have returned by now; std::get would throw if the variant gained
    // a fourth one not handled above.
    auto const& validate = std::get<PlanValidate>(op);
    if (!current)
        return refused("document de passation absent", std::nullopt);
    // The conversation that writes the plan is the live target; only its source may approve it.
    if (conv_id == resolved.plan_id)
        return refused("validation refusée : la conversation cible ne valide pas son propre plan", current);
    if (validate.expected_revision != current->revision)
        return refused(fmt::format("validation refusée : v{} demandée, v{} actuelle", validate.expected_revision,
                           current->revision),
            current);
    // Approval leaves the revision number alone, so the recorded number keeps matching the
    // document until the next section change.
    HandoverPlanDoc plan = *current;
    plan.validation = HandoverPlanValidation { validate.expected_revision, conv_id, time_text };
    plan.updated_at = time_text;
    std::string content = fmt::format("document v{} validé", plan.revision);
    return PlanOpOutcome { false, std::move(content), std::move(plan), true };
}

} // namespace zv::session_state
