#include <telemetry/sse_diag.hpp>

#include <core/cut_values.hpp>
#include <core/fs.hpp>
#include <core/journal_file.hpp>
#include <core/paths.hpp>

#include <filesystem>

namespace zv::telemetry {

namespace {

Result<std::filesystem::path> diag_folder()
{
    auto folder = TRY(dot_dir());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return make_error("mkdir " + folder.string() + ": " + ec.message());
    return folder;
}

Result<std::string> serialized(nlohmann::json& entry, std::string const& app_version)
{
    if (entry.is_object())
        stamp_sse_diag_entry(entry, app_version);
    // A diagnostic line says what happened; a page's whole reply does not belong in it.
    cut_long_strings(entry);
    try {
        return entry.dump();
    } catch (nlohmann::json::exception const& e) {
        return make_error(std::string("serialize: ") + e.what());
    }
}

} // namespace

void stamp_sse_diag_entry(nlohmann::json& entry, std::string const& app_version)
{
    if (!entry.contains("ts_server_ms"))
        entry["ts_server_ms"] = now_unix_ms();
    if (!entry.contains("app_version"))
        entry["app_version"] = app_version;
}

Result<void> append_sse_diag(nlohmann::json entry, std::string const& app_version)
{
    auto path = TRY(diag_folder()) / "sse-diag.jsonl";
    // Every slot appends here: the size check, the rename and the write go under one flock.
    journal::FileLock lock(path.string() + ".lock");
    (void)journal::rotate_journal(path, [](std::optional<uint64_t> size) { return size && *size > k_sse_diag_rotate_above; });
    auto line = TRY(serialized(entry, app_version)) + "\n";
    if (auto failed = journal::append_whole(path, line))
        return make_error((failed->stage == journal::AppendFailure::Stage::Open ? "open " : "write ") + path.string() + ": " + failed->text);
    return {};
}

Result<void> set_sse_diag_last(nlohmann::json entry, std::string const& app_version)
{
    auto path = TRY(diag_folder()) / "sse-diag-last.json";
    auto text = TRY(serialized(entry, app_version));
    if (auto written = fs::atomic_write(path, text); !written)
        return make_error("write " + path.string() + ": " + written.error().message);
    return {};
}

} // namespace zv::telemetry
