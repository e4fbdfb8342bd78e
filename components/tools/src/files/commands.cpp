#include <tools/files/commands.hpp>
#include <shell/command/path_arg.hpp>

#include <tools/files/file_listing.hpp>
#include <tools/files/file_search.hpp>
#include <tools/files/pdf_text.hpp>
#include <tools/files/project_mentions.hpp>
#include <tools/files/project_peek.hpp>
#include <tools/files/scoped_fs.hpp>
#include <tools/files/zip_artifacts.hpp>

#include <core/json/codec.hpp>
#include <nlohmann/json.hpp>

namespace zv::tools {

inline auto json_record(json::Tag<ListFilesArgs>)
{
    using namespace json;
    using A = ListFilesArgs;
    return record<A>("ListFilesArgs", field("project_path", &A::project_path), defaulted("pattern", &A::pattern),
        defaulted("limit", &A::limit).label("usize"), defaulted("include_dirs", &A::include_dirs),
        defaulted("case_sensitive", &A::case_sensitive));
}

inline auto json_record(json::Tag<SearchFilesArgs>)
{
    using namespace json;
    using A = SearchFilesArgs;
    return record<A>("SearchFilesArgs", field("project_path", &A::project_path), defaulted("jail_path", &A::jail_path),
        defaulted("heavy_tool_results_path", &A::heavy_tool_results_path), defaulted("pattern", &A::pattern),
        defaulted("glob", &A::glob), defaulted("max_results", &A::max_results).label("usize"),
        defaulted("max_file_bytes", &A::max_file_bytes), defaulted("case_sensitive", &A::case_sensitive),
        defaulted("context_chars", &A::context_chars).label("usize"));
}

inline auto json_record(json::Tag<ScopedSlice>)
{
    using namespace json;
    return record<ScopedSlice>(
        "ScopedSlice", field("size_bytes", &ScopedSlice::size_bytes), field("data", &ScopedSlice::data));
}

inline auto json_record(json::Tag<PeekArgs>)
{
    using namespace json;
    return record<PeekArgs>("PeekArgs", field("project_path", &PeekArgs::project_path));
}

namespace {

    template<typename T, typename Write>
    void answer_scoped(shell::CommandCall& call, ScopedResult<T> const& outcome, Write write)
    {
        if (!outcome)
            call.reply().reject(outcome.error().to_json());
        else
            call.reply().resolve(write(*outcome));
    }

    using shell::refuse_nul;

    // A list names the entry that holds the NUL.
    Result<void> refuse_nul(shell::CommandCall const& call, std::string_view key, std::vector<std::string> const& paths)
    {
        for (size_t i = 0; i < paths.size(); ++i)
            TRY(shell::refuse_nul(call, std::string(key) + "[" + std::to_string(i) + "]", paths[i]));
        return {};
    }

    // The optional project and the required target of every scoped command; false when answered.
    bool scoped_args(shell::CommandCall& call, std::optional<std::string>& project, std::string& target)
    {
        auto p = call.arg<std::optional<std::string>>("projectPath");
        if (p && *p)
            if (auto clean = refuse_nul(call, "projectPath", **p); !clean)
                p = std::unexpected(clean.error());
        if (!p) {
            call.reply().reject(p.error().message);
            return false;
        }
        auto t = call.arg<std::string>("targetPath");
        if (t)
            if (auto clean = refuse_nul(call, "targetPath", *t); !clean)
                t = std::unexpected(clean.error());
        if (!t) {
            call.reply().reject(t.error().message);
            return false;
        }
        project = std::move(*p);
        target = std::move(*t);
        return true;
    }

    std::optional<std::string_view> view(std::optional<std::string> const& s)
    {
        return s ? std::optional<std::string_view>(*s) : std::nullopt;
    }

    template<typename T> Result<T> as_result(std::expected<T, std::string> outcome)
    {
        if (!outcome)
            return make_error(std::move(outcome.error()));
        if constexpr (std::is_void_v<T>)
            return {};
        else
            return std::move(*outcome);
    }

    Result<json::RawJson> pdf_reply(std::expected<PdfTextResult, std::string> outcome)
    {
        if (!outcome)
            return make_error(std::move(outcome.error()));
        return json::RawJson { serialize_pdf_text_result(*outcome) };
    }

} // namespace

void bind_file_commands(shell::CommandBinder& binder)
{
    binder.async("read_file_scoped", [](shell::CommandCall& call) {
        std::optional<std::string> project;
        std::string target;
        if (scoped_args(call, project, target))
            answer_scoped(
                call, read_file_scoped(view(project), target), [](auto const& s) { return json::to_text(s); });
    });
    binder.async("read_file_scoped_b64", [](shell::CommandCall& call) {
        std::optional<std::string> project;
        std::string target;
        if (scoped_args(call, project, target))
            answer_scoped(
                call, read_file_scoped_b64(view(project), target), [](auto const& s) { return json::to_text(s); });
    });
    binder.async("read_file_scoped_range_b64", [](shell::CommandCall& call) {
        std::optional<std::string> project;
        std::string target;
        if (!scoped_args(call, project, target))
            return;
        auto offset = call.arg<uint64_t>("offset");
        if (!offset)
            return (void)call.reply().reject(offset.error().message);
        auto length = call.arg<uint64_t>("length");
        if (!length)
            return (void)call.reply().reject(length.error().message);
        answer_scoped(call, read_file_scoped_range_b64(view(project), target, *offset, *length),
            [](auto const& s) { return json::to_text(s); });
    });
    binder.async("read_dir_scoped", [](shell::CommandCall& call) {
        std::optional<std::string> project;
        std::string target;
        if (scoped_args(call, project, target))
            answer_scoped(call, read_dir_scoped(view(project), target), dir_entries_to_json);
    });
    binder.async("write_file_scoped", [](shell::CommandCall& call) {
        std::optional<std::string> project;
        std::string target;
        if (!scoped_args(call, project, target))
            return;
        auto content = call.arg<std::string>("content");
        if (!content)
            return (void)call.reply().reject(content.error().message);
        auto base64 = call.arg<std::optional<bool>>("base64");
        if (!base64)
            return (void)call.reply().reject(base64.error().message);
        auto create_new = call.arg<std::optional<bool>>("createNew");
        if (!create_new)
            return (void)call.reply().reject(create_new.error().message);
        auto outcome
            = write_file_scoped(view(project), target, *content, base64->value_or(false), create_new->value_or(false));
        if (!outcome)
            call.reply().reject(outcome.error().to_json());
        else
            call.reply().resolve("null");
    });
    binder.async("exists_scoped", [](shell::CommandCall& call) {
        std::optional<std::string> project;
        std::string target;
        if (scoped_args(call, project, target))
            answer_scoped(
                call, exists_scoped(view(project), target), [](bool b) { return std::string(b ? "true" : "false"); });
    });
    binder.async("resolve_probe_exists", [](shell::CommandCall& call) -> Result<bool> {
        auto target = TRY(call.arg<std::string>("targetPath"));
        TRY(refuse_nul(call, "targetPath", target));
        return resolve_probe_exists(target);
    });

    binder.blocking("list_files_glob", "task join error : {}", [](shell::CommandCall& call) -> Result<json::RawJson> {
        auto args = TRY(call.arg<ListFilesArgs>("args"));
        TRY(refuse_nul(call, "args.project_path", args.project_path));
        auto listing = TRY(as_result(list_matching_files(args)));
        return json::RawJson { list_entries_to_json(listing.entries, listing.truncated) };
    });
    binder.blocking("search_files_grep", "task join error : {}", [](shell::CommandCall& call) -> Result<json::RawJson> {
        auto args = TRY(call.arg<SearchFilesArgs>("args"));
        TRY(refuse_nul(call, "args.project_path", args.project_path));
        TRY(refuse_nul(call, "args.jail_path", args.jail_path));
        TRY(refuse_nul(call, "args.heavy_tool_results_path", args.heavy_tool_results_path));
        auto result = TRY(as_result(grep_files(args)));
        return json::RawJson { serialize_search_files_result(result) };
    });
    binder.async("list_project_files", [](shell::CommandCall& call) -> Result<json::RawJson> {
        auto project = TRY(call.arg<std::string>("projectPath"));
        TRY(refuse_nul(call, "projectPath", project));
        auto entries = TRY(as_result(list_project_files(project)));
        return json::RawJson { serialize_project_file_list(entries) };
    });
    binder.blocking(
        "peek_project", "peek_project join error: {}", [](shell::CommandCall& call) -> Result<json::RawJson> {
            auto args = TRY(call.arg<PeekArgs>("args"));
            TRY(refuse_nul(call, "args.project_path", args.project_path));
            auto peek = TRY(as_result(build_project_peek(args.project_path)));
            return json::RawJson { serialize_project_peek(peek) };
        });

    binder.blocking("pdf_extract_text", "PDFX-002: tâche d'extraction interrompue : {}",
        [](shell::CommandCall& call) -> Result<json::RawJson> {
            auto path = TRY(call.arg<std::string>("path"));
            TRY(refuse_nul(call, "path", path));
            return pdf_reply(pdf_extract_text(path));
        });
    binder.blocking("pdf_extract_text_bytes", "PDFX-002: tâche d'extraction interrompue : {}",
        [](shell::CommandCall& call) -> Result<json::RawJson> {
            if (!call.has_raw_body())
                return make_error("PDFX-002: octets attendus (Uint8Array en corps brut)");
            return pdf_reply(pdf_extract_text_bytes(call.raw_body()));
        });

    binder.sync("artifact_zip_create", [](shell::CommandCall& call) -> Result<uint64_t> {
        auto project = TRY(call.arg<std::string>("projectPath"));
        auto target = TRY(call.arg<std::string>("targetPath"));
        auto sources = TRY(call.arg<std::vector<std::string>>("sourcePaths"));
        TRY(refuse_nul(call, "projectPath", project));
        TRY(refuse_nul(call, "targetPath", target));
        TRY(refuse_nul(call, "sourcePaths", sources));
        return as_result(artifact_zip_create(project, target, sources));
    });
    binder.sync("artifact_path_validate", [](shell::CommandCall& call) -> Result<void> {
        auto project = TRY(call.arg<std::string>("projectPath"));
        auto target = TRY(call.arg<std::string>("targetPath"));
        TRY(refuse_nul(call, "projectPath", project));
        TRY(refuse_nul(call, "targetPath", target));
        return as_result(artifact_path_validate(project, target));
    });
}

} // namespace zv::tools
