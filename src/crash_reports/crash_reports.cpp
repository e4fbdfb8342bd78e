/*
 * Writes a JSON record to a folder when the process panics or terminates, and later reads such
 * folders back. Installation hooks both the panic observer and the terminate handler, which share
 * one writer and the folder pointer. The flush functions gather the stored files into memory and
 * delete the ones they return; panic and native crash folders differ in how they treat files that
 * don't parse.
 */
#include <crash_reports/crash_reports.hpp>

#include <core/panic.hpp>
#include <core/paths.hpp>
#include <core/utf8.hpp>
#include <shell/app.hpp>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cstdlib>
#include <execinfo.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <source_location>
#include <spdlog/spdlog.h>
#include <sstream>

namespace zv::crash_reports {

namespace {

#if defined(__x86_64__)
constexpr char const* k_arch = "x86_64";
#elif defined(__aarch64__)
constexpr char const* k_arch = "aarch64";
#else
constexpr char const* k_arch = "unknown";
#endif
constexpr char const* k_os = "linux";

// Set once before the observer is published, read by whichever thread panics.
std::filesystem::path* g_folder = nullptr;
// Keeps names apart when two threads panic in the same millisecond: the timestamps match, but the
// suffixes differ, as in _0 and _1.
std::atomic<uint64_t> g_sequence { 0 };
std::terminate_handler g_previous_terminate = nullptr;

// Gives a trace only when the variable is exactly "1" or "full"; unset or any other value gives
// none. Both accepted values produce the same text, one numbered line per frame, from at most 64
// frames starting with this function's own.
std::optional<std::string> captured_backtrace()
{
    char const* flag = std::getenv("ZENTROVA_BACKTRACE");
    if (!flag || (std::string_view(flag) != "1" && std::string_view(flag) != "full"))
        return std::nullopt;
    void* frames[64];
    int count = ::backtrace(frames, 64);
    // backtrace_symbols returns a single malloc block holding the pointers and their strings, so
    // one free releases everything. It is null when that allocation fails, and each frame then
    // prints as "?".
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::to_string(i) + ": ";
        text += symbols ? symbols.get()[i] : "?";
        text += '\n';
    }
    return text;
}

// Runs while the process is already failing, so no exception may leave it: one escaping from here
// would call terminate again. Without an installed folder it does nothing.
void write_record(std::string const& message, std::string const& location) noexcept
{
    try {
        if (!g_folder)
            return;
        auto record = panic_record(message, location);
        auto name = "panic_" + std::to_string(now_unix_ms()) + "_" + std::to_string(g_sequence.fetch_add(1)) + ".json";
        std::ofstream out(*g_folder / name, std::ios::binary | std::ios::trunc);
        // The replace handler substitutes invalid UTF-8 in a message; the default one would throw,
        // and the record's content would be lost.
        out << record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (...) {
        // A record that cannot be written is lost; the boundary still reports the failure.
    }
}

void observe_panic(PanicReport const& report) { write_record(report.message, report.location); }

// The record comes first: the previous handler aborts and would lose it.
[[noreturn]] void record_then_terminate()
{
    // This is the position of this very line, so a terminate record's location names the handler
    // and not the place of the throw.
    auto where = std::source_location::current();
    auto active = std::current_exception();
    write_record(active ? panic_message(active) : "terminate called without an active exception",
        std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column()));
    if (g_previous_terminate)
        g_previous_terminate();
    std::abort();
}

// Returns the whole file, or nothing with the reason in `error`. Text that isn't valid UTF-8
// counts as a failed read, so neither flush function returns or deletes such a file.
std::optional<std::string> read_text(std::filesystem::path const& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open";
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "read error";
        return std::nullopt;
    }
    if (!is_valid_utf8(text)) {
        error = "stream did not contain valid UTF-8";
        return std::nullopt;
    }
    return text;
}

std::optional<nlohmann::ordered_json> parse_json(std::string const& text)
{
    try {
        return nlohmann::ordered_json::parse(text);
    } catch (nlohmann::json::exception const&) {
        return std::nullopt;
    }
}

// The `*.json` files of a folder in listing order (the extension compared with its case); none
// when the folder cannot be seen; entries the listing cannot return are skipped.
Result<std::vector<std::filesystem::path>> json_files_in(std::filesystem::path const& folder, std::string const& error_prefix)
{
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    auto seen = std::filesystem::status(folder, ec);
    if (ec || seen.type() == std::filesystem::file_type::not_found)
        return paths;
    // A folder that was seen but cannot be opened is an error, unlike a missing one, which gives
    // an empty list.
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return make_error(error_prefix + ec.message());
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (it->path().extension() == ".json")
            paths.push_back(it->path());
    }
    return paths;
}

} // namespace

// The backtrace key is present even without a trace, as null, so a reader finds the same set of
// keys in each record.
nlohmann::ordered_json panic_record(std::string const& message, std::string const& location)
{
    nlohmann::ordered_json record;
    record["message"] = message;
    record["location"] = location;
    auto trace = captured_backtrace();
    record["backtrace"] = trace ? nlohmann::ordered_json(*trace) : nlohmann::ordered_json(nullptr);
    record[k_toolchain_version_key] = "";
    record["arch"] = k_arch;
    record["os"] = k_os;
    record["timestamp_ms"] = now_unix_ms();
    return record;
}

bool install_panic_reporter_at(std::filesystem::path const& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        spdlog::warn("[telemetry] cannot create {}: {}", folder.string(), ec.message());
        return false;
    }
    // The hooks go in once per process. A second pass would store record_then_terminate as its own
    // previous handler, and it would then call itself without end. Later calls return true, but
    // records keep going to the first folder.
    static bool installed = false;
    if (installed)
        return true;
    installed = true;
    // Never freed, so the pointer stays valid for a panic during the destruction of statics at
    // exit.
    g_folder = new std::filesystem::path(folder);
    set_panic_observer(observe_panic);
    g_previous_terminate = std::set_terminate(record_then_terminate);
    return true;
}

void install_panic_reporter(shell::App const& app)
{
    auto base = app_data_dir(app.config().identifier);
    if (!base) {
        spdlog::warn("[telemetry] cannot resolve app_data_dir: {}", base.error().message);
        return;
    }
    install_panic_reporter_at(*base / "pending_panics");
}

// An unreadable file is logged and stays for the next flush, while one that reads but doesn't
// parse is still returned, wrapped with its raw text, and deleted. A file holding `{"a":` thus
// comes back once as a "corrupted panic file" record.
Result<std::vector<nlohmann::ordered_json>> flush_panic_folder(std::filesystem::path const& folder)
{
    std::vector<nlohmann::ordered_json> records;
    for (auto const& path : TRY(json_files_in(folder, "read_dir failed: "))) {
        std::string error;
        auto text = read_text(path, error);
        if (!text) {
            spdlog::warn("[telemetry] read failed {}: {}", path.string(), error);
            continue;
        }
        if (auto value = parse_json(*text))
            records.push_back(std::move(*value));
        else
            records.push_back(nlohmann::ordered_json { { "message", "corrupted panic file" }, { "raw", *text } });
        std::error_code removed;
        std::filesystem::remove(path, removed);
    }
    return records;
}

// Stricter than the panic flush: a file that cannot be read or parsed is passed over silently and
// left in place.
Result<std::vector<nlohmann::ordered_json>> flush_native_crash_folder(std::filesystem::path const& folder)
{
    std::vector<nlohmann::ordered_json> records;
    auto paths = TRY(json_files_in(folder, "read pending crashes: "));
    // Directory order is unspecified, so sorting makes the result repeatable. The comparison is by
    // bytes, not by number: "10.json" comes before "9.json".
    std::sort(paths.begin(), paths.end(), [](auto const& a, auto const& b) { return a.native() < b.native(); });
    for (auto const& path : paths) {
        std::string error;
        auto text = read_text(path, error);
        if (!text)
            continue;
        auto value = parse_json(*text);
        if (!value)
            continue;
        records.push_back(std::move(*value));
        std::error_code removed;
        // Deleted only after its record is in the list; a failed removal is ignored, and the same
        // record then returns with the next flush.
        std::filesystem::remove(path, removed);
    }
    return records;
}

nlohmann::ordered_json os_info()
{
    return nlohmann::ordered_json { { "arch", k_arch }, { "os", k_os }, { "os_version", "" } };
}

// Joins the compact dumps by hand: no values give "[]", two give "[a,b]". Invalid UTF-8 is
// replaced here too, so one bad string cannot make the whole list throw.
json::RawJson serialize_value_list(std::vector<nlohmann::ordered_json> const& values)
{
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            text += ',';
        text += values[i].dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    text += ']';
    return json::RawJson { std::move(text) };
}

} // namespace zv::crash_reports
