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

// Semantic-version order; a pre-release sorts before its release, build tails never count.
// Nothing for a text that is not a version.
std::optional<int> compare_release_versions(std::string_view a, std::string_view b);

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
