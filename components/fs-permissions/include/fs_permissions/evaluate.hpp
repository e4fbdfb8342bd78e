#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::fs_permissions {

struct FsPermissionVerdict {
    enum class Kind { Allowed, NeedsConsent, Denied };
    Kind kind { Kind::NeedsConsent };
    std::string reason; // only for Denied

    static FsPermissionVerdict allowed() { return { Kind::Allowed, {} }; }
    static FsPermissionVerdict needs_consent() { return { Kind::NeedsConsent, {} }; }
    static FsPermissionVerdict denied(std::string reason) { return { Kind::Denied, std::move(reason) }; }
};

inline constexpr std::string_view k_deny_reason = "Path classé secret/sensible (deny-list non-bypassable)";

// Deny-list first, then the project's grants; the target is used exactly as given
// (callers canonicalise it first). No project (nullopt) consults no grants.
FsPermissionVerdict evaluate_path_access(
    std::optional<std::string_view> project_path, std::filesystem::path const& target);

// {"kind":…} with "reason" second for a denial.
std::string serialize_fs_permission_verdict(FsPermissionVerdict const& verdict);

} // namespace zv::fs_permissions
