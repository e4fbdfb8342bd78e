/*
 * Maps the shell commands' plain structs to JSON: the arguments a command takes, the results and
 * job records it answers with, and the question and verdict of the worktree guard. Each struct is
 * paired with an inline json_record or json_enum overload that ties JSON keys or strings to
 * members or enumerators. The structs hold data only and check nothing themselves. Key names are
 * string literals separate from member names, so renaming a member leaves the JSON unchanged,
 * while editing a literal changes what the other side must send or read.
 */
#pragma once
// The argument and answer records of the shell commands, in their fixed field order.
#include <tools/shell/bg_jobs.hpp>
#include <tools/shell/run_folder.hpp>
#include <tools/shell/sandbox_classifier.hpp>

#include <core/json/codec.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zv::tools {

// Carries no plain sandbox switch, unlike BgStartArgs: the only trace of an unconfined run here is
// no_sandbox_nonce. An empty optional means the caller gave no value, which stays distinct from an
// explicit false or 0.
struct BashArgs {
    std::string command;
    std::string project_path;
    std::optional<std::string> cwd;
    std::optional<uint64_t> timeout_ms;
    std::optional<std::string> id;
    std::optional<std::string> conv_id;
    std::optional<bool> promote_on_timeout;
    std::optional<std::string> no_sandbox_nonce;
    // Not an optional, so it has no "not given" state; the initializer covers structs built in C++
    // code.
    bool sandbox_network_classifier { true };
};

struct BgStartArgs {
    std::string id;
    std::string command;
    std::string project_path;
    std::optional<std::string> conv_id;
    std::optional<std::string> cwd;
    // Three states: none when the caller did not say, true, or false. Test has_value() before
    // reading it, since the truth of the optional itself only tells that a value was given.
    std::optional<bool> sandbox;
    // With `sandbox` false: the consent of request_no_sandbox_consent for this command and project.
    std::optional<std::string> no_sandbox_nonce;
};

struct BgIdArgs {
    std::string id;
    // Given by an agent's call: the job must be one of this conversation's.
    std::optional<std::string> conv_id;
};

// The same command and project_path pair that the later run carries next to its nonce.
struct NoSandboxConsentArgs {
    std::string command;
    std::string project_path;
};

struct BashResult {
    // stdout and stderr are macros of the C library, hence the _text suffix; the JSON keys keep
    // the plain names.
    std::string stdout_text;
    std::string stderr_text;
    // With exit_code_from_status, a process ended by SIGKILL (signal 9) shows as 128 + 9 = 137.
    int32_t exit_code { 0 };
    bool interrupted { false };
    bool sandbox_used { false };
    std::optional<SandboxBlock> sandbox_blocked;
    bool promoted_to_bg { false };
    std::optional<std::string> bg_id;
    std::optional<std::string> cwd;
    std::optional<CpuSample> cpu_sample;
    std::optional<std::string> shell;
};

// Found by argument-dependent lookup: json::Tag<BashArgs> brings in the namespace of BashArgs, so
// this overload has to stay in zv::tools with the type. Being declared auto, its body must also be
// visible before any call to it.
inline auto json_record(json::Tag<BashArgs>)
{
    using namespace zv::json;
    return record<BashArgs>("BashArgs", field("command", &BashArgs::command),
        field("project_path", &BashArgs::project_path), defaulted("cwd", &BashArgs::cwd),
        defaulted("timeout_ms", &BashArgs::timeout_ms), defaulted("id", &BashArgs::id),
        defaulted("conv_id", &BashArgs::conv_id), defaulted("promote_on_timeout", &BashArgs::promote_on_timeout),
        defaulted("no_sandbox_nonce", &BashArgs::no_sandbox_nonce),
        defaulted("sandbox_network_classifier", &BashArgs::sandbox_network_classifier, true));
}

inline auto json_record(json::Tag<BgStartArgs>)
{
    using namespace zv::json;
    return record<BgStartArgs>("BgStartArgs", field("id", &BgStartArgs::id), field("command", &BgStartArgs::command),
        field("project_path", &BgStartArgs::project_path), defaulted("conv_id", &BgStartArgs::conv_id),
        defaulted("cwd", &BgStartArgs::cwd), defaulted("sandbox", &BgStartArgs::sandbox),
        defaulted("no_sandbox_nonce", &BgStartArgs::no_sandbox_nonce));
}

inline auto json_record(json::Tag<BgIdArgs>)
{
    return json::record<BgIdArgs>(
        "BgIdArgs", json::field("id", &BgIdArgs::id), json::defaulted("conv_id", &BgIdArgs::conv_id));
}

inline auto json_record(json::Tag<NoSandboxConsentArgs>)
{
    using namespace zv::json;
    return record<NoSandboxConsentArgs>("NoSandboxConsentArgs", field("command", &NoSandboxConsentArgs::command),
        field("project_path", &NoSandboxConsentArgs::project_path));
}

// SandboxBlockKind is declared in sandbox_classifier.hpp without its JSON form, so code that
// converts it needs this header as well. A new enumerator needs its own pair here.
inline auto json_enum(json::Tag<SandboxBlockKind>)
{
    return json::enumeration<SandboxBlockKind>({ { "network", SandboxBlockKind::network },
        { "filesystem_write", SandboxBlockKind::filesystem_write }, { "other", SandboxBlockKind::other } });
}

inline auto json_record(json::Tag<SandboxBlock>)
{
    using namespace zv::json;
    return record<SandboxBlock>("SandboxBlock", field("kind", &SandboxBlock::kind),
        field("description", &SandboxBlock::description), field("detail", &SandboxBlock::detail));
}

// These keys are in camel case, unlike the snake case of the other records here, so copying a
// member name into a literal would break the format.
inline auto json_record(json::Tag<CpuSample>)
{
    using namespace zv::json;
    return record<CpuSample>("CpuSample", field("executionId", &CpuSample::execution_id),
        field("cpuMs", &CpuSample::cpu_ms), field("leafIds", &CpuSample::leaf_ids));
}

// Only the last four keys carry skip_if_none and drop out when empty. sandbox_blocked is optional
// too but lacks it, so a reader must not treat the two kinds of empty field alike.
inline auto json_record(json::Tag<BashResult>)
{
    using namespace zv::json;
    return record<BashResult>("BashResult", field("stdout", &BashResult::stdout_text),
        field("stderr", &BashResult::stderr_text), field("exit_code", &BashResult::exit_code),
        field("interrupted", &BashResult::interrupted), field("sandbox_used", &BashResult::sandbox_used),
        field("sandbox_blocked", &BashResult::sandbox_blocked), field("promoted_to_bg", &BashResult::promoted_to_bg),
        field("bg_id", &BashResult::bg_id).skip_if_none(), field("cwd", &BashResult::cwd).skip_if_none(),
        field("cpu_sample", &BashResult::cpu_sample).skip_if_none(), field("shell", &BashResult::shell).skip_if_none());
}

inline auto json_enum(json::Tag<BgJobStatus>)
{
    return json::enumeration<BgJobStatus>({ { "running", BgJobStatus::running }, { "done", BgJobStatus::done },
        { "killed", BgJobStatus::killed }, { "error", BgJobStatus::error } });
}

inline auto json_record(json::Tag<BgJobRecord>)
{
    using namespace zv::json;
    return record<BgJobRecord>("BgJobRecord", field("id", &BgJobRecord::id), field("command", &BgJobRecord::command),
        field("conv_id", &BgJobRecord::conv_id), field("sandbox", &BgJobRecord::sandbox),
        field("started_at", &BgJobRecord::started_at), field("finished_at", &BgJobRecord::finished_at),
        field("status", &BgJobRecord::status), field("exit_code", &BgJobRecord::exit_code),
        field("stdout", &BgJobRecord::stdout_text), field("stderr", &BgJobRecord::stderr_text),
        field("bytes_truncated", &BgJobRecord::bytes_truncated),
        field("promoted_mid_exec", &BgJobRecord::promoted_mid_exec), field("injected", &BgJobRecord::injected),
        field("cpu_sample", &BgJobRecord::cpu_sample));
}

// The question `worktree_guard_decide` is asked before a tool may write into a repository.
struct GuardArgs {
    std::string tool;
    std::optional<std::string> path;
    std::optional<std::string> command;
    std::optional<std::string> cwd;
    std::optional<std::string> conv_id;
};

// Only tool is a plain field; the others are defaulted, as one tool may name a path and another a
// command.
inline auto json_record(json::Tag<GuardArgs>)
{
    using namespace zv::json;
    return record<GuardArgs>("GuardArgs", field("tool", &GuardArgs::tool), defaulted("path", &GuardArgs::path),
        defaulted("command", &GuardArgs::command), defaulted("cwd", &GuardArgs::cwd),
        defaulted("conv_id", &GuardArgs::conv_id));
}

enum class GuardDecision { allow, deny, bypass };

// A default-constructed verdict allows, so code that denies has to set the decision explicitly and
// give the reason with it.
struct GuardVerdict {
    GuardDecision decision { GuardDecision::allow };
    std::optional<std::string> reason; // none for allow
};

inline auto json_enum(json::Tag<GuardDecision>)
{
    return json::enumeration<GuardDecision>({ { "allow", GuardDecision::allow }, { "deny", GuardDecision::deny },
        { "bypass", GuardDecision::bypass } });
}

// reason has no skip_if_none, unlike the trailing optionals of BashResult.
inline auto json_record(json::Tag<GuardVerdict>)
{
    using namespace zv::json;
    return record<GuardVerdict>("GuardVerdict", field("decision", &GuardVerdict::decision),
        field("reason", &GuardVerdict::reason));
}

} // namespace zv::tools
