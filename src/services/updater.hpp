#pragma once
// Our shell's signed-update service: reads the release manifest from the update storage, tells
// whether it announces a newer version, and downloads an installer only if its signature holds.
#include <core/error.hpp>
#include <shell/config.hpp>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zv::services {

struct UpdateRelease {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::string url;
    std::string signature;
    nlohmann::json raw;
};

// The manifest's platform key of this build, as in "linux-x86_64".
std::string update_platform_key();

// Semantic-version order of "X.Y.Z" (a leading "v" allowed, no zero-padded number, three numbers
// exactly); a pre-release sorts before its release, build tails never count. Nothing for a text
// that is not such a version.
std::optional<int> compare_release_versions(std::string_view a, std::string_view b);

// Whether the manifest's version is an update for the running one: a release (no pre-release
// part) above it. Nothing for a manifest version that is not a version.
std::optional<bool> is_newer_release(std::string_view manifest, std::string_view running);

// The signed comment ("timestamp:…\tfile:…", tab-separated `name:value` fields) must name the
// installer that was asked for, `file_name`, and the manifest's `version`: as its `version:`
// field, else within the file name, set apart by "_", "-", "." or its ends ("v" may lead it).
Result<void> check_signed_comment(std::string_view comment, std::string_view file_name, std::string_view version);

// The last segment of an address's path, without query or fragment, percent-decoded.
std::string installer_file_name(std::string_view url);

class UpdateChecker {
public:
    // `headers` ("Name: value") go with every request to the update storage, and nowhere else.
    static Result<UpdateChecker> build(shell::UpdaterConfig const& config, std::string current_version, std::vector<std::string> headers = {});
    // A header refused before any request is made.
    static Result<void> check_header(std::string_view name, std::string_view value);

    Result<std::optional<UpdateRelease>> check() const;
    // The installer bytes, returned only once their signature has verified with the release key.
    Result<std::string> download(UpdateRelease const& release) const;

private:
    std::string m_endpoint;
    std::string m_origin;
    std::string m_pubkey;
    std::string m_current_version;
    std::vector<std::string> m_headers;
};

} // namespace zv::services
