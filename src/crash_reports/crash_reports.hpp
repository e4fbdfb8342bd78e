#pragma once
// Panic records: an exception that escapes a command, a pool task or a thread, or that ends the
// process through std::terminate, leaves one JSON file in `pending_panics` of the application
// data folder; the page collects them (and the native crash records) at its next start.
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::shell {
class App;
}

namespace zv::crash_reports {

// The key the page reads the toolchain version under; always empty here.
inline constexpr char const* k_toolchain_version_key = "rust_version";

// Installs the record writer as the panic observer and in front of the terminate handler.
void install_panic_reporter(shell::App const& app);

// The same on a given folder, created with its parents; false when it cannot be made.
bool install_panic_reporter_at(std::filesystem::path const& folder);

// One record's content, as it is written.
nlohmann::ordered_json panic_record(std::string const& message, std::string const& location);

// Reads, returns and removes the records of `folder` (a file that is not JSON is returned as
// {"message":"corrupted panic file","raw":…}).
Result<std::vector<nlohmann::ordered_json>> flush_panic_folder(std::filesystem::path const& folder);

// Reads, returns and removes the parseable `*.json` of `folder` in path order; others stay.
Result<std::vector<nlohmann::ordered_json>> flush_native_crash_folder(std::filesystem::path const& folder);

// {"arch":…,"os":"linux","os_version":""}.
nlohmann::ordered_json os_info();

// The values as one compact JSON array.
json::RawJson serialize_value_list(std::vector<nlohmann::ordered_json> const& values);

} // namespace zv::crash_reports
