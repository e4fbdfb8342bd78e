/*
 * Opens libpq and ICU at run time, on first use, and hands out tables of their functions. Each
 * loader holds one lock throughout, so two first callers cannot load at once, and later calls
 * return the same static table. A failure is returned as a message and not remembered, so the next
 * call tries again. Tests name other files before the first successful load; afterwards the names
 * are no longer read.
 */
#include "native_libraries.hpp"

#include <core/shared_library.hpp>

#include <cstdlib>
#include <mutex>

namespace zv::db {

namespace {

    std::mutex g_lock;
    std::string g_libpq_file;
    std::string g_icu_file;

    // The name set in the process comes first, then a non-empty environment variable, then the
    // fallback.
    std::string library_file(std::string const& seam, char const* variable, char const* fallback)
    {
        if (!seam.empty())
            return seam;
        // The same seam for tests that drive the real executable.
        if (char const* file = std::getenv(variable); file && *file)
            return file;
        return fallback;
    }

} // namespace

Result<Libpq const*> libpq_library()
{
    std::lock_guard guard(g_lock);
    static Libpq table;
    static bool loaded = false;
    if (loaded)
        return &table;
    auto file = library_file(g_libpq_file, "ZV_TEST_LIBPQ_FILE", "libpq.so.5");
    auto handle = open_shared_library(file.c_str());
    if (!handle)
        return make_error("libpq indisponible (" + file + ") : " + handle.error().message);
    // Bound into a local copy, and published only once every symbol is found, so a library lacking
    // one leaves the shared table untouched.
    Libpq t {};
    SymbolBinder bind(*handle);
    bind(t.connect_start_params, "PQconnectStartParams")(t.connect_poll, "PQconnectPoll")(t.status, "PQstatus");
    bind(t.socket, "PQsocket")(t.error_message, "PQerrorMessage")(t.set_error_verbosity, "PQsetErrorVerbosity");
    bind(t.set_notice_processor, "PQsetNoticeProcessor");
    bind(t.finish, "PQfinish")(t.send_query, "PQsendQuery")(t.send_prepare, "PQsendPrepare");
    bind(t.send_query_prepared, "PQsendQueryPrepared")(t.send_describe_prepared, "PQsendDescribePrepared");
    bind(t.set_single_row_mode, "PQsetSingleRowMode")(t.consume_input, "PQconsumeInput")(t.is_busy, "PQisBusy");
    bind(t.get_result, "PQgetResult")(t.result_status, "PQresultStatus")(t.result_error_field, "PQresultErrorField");
    bind(t.result_error_message, "PQresultErrorMessage")(t.clear, "PQclear")(t.ntuples, "PQntuples");
    bind(t.nfields, "PQnfields")(t.fname, "PQfname")(t.ftype, "PQftype")(t.getvalue, "PQgetvalue");
    bind(t.getlength, "PQgetlength")(t.getisnull, "PQgetisnull")(t.setnonblocking, "PQsetnonblocking");
    bind(t.flush, "PQflush")(t.get_cancel, "PQgetCancel")(t.cancel, "PQcancel")(t.free_cancel, "PQfreeCancel");
    bind(t.backend_pid, "PQbackendPID");
    // Tested once after all the bindings; the message then names the first function not found.
    if (char const* missing = bind.first_missing())
        return make_error("libpq indisponible (" + file + ") : " + missing + " absent");
    table = t;
    loaded = true;
    return &table;
}

Result<Icu const*> icu_library()
{
    std::lock_guard guard(g_lock);
    static Icu table;
    static bool loaded = false;
    if (loaded)
        return &table;
    // The empty fallback means that no file was named, which starts the search by version below.
    auto file = library_file(g_icu_file, "ZV_TEST_ICU_FILE", "");
    Result<void*> handle = make_error("no ICU library found");
    std::string suffix;
    if (!file.empty()) {
        handle = open_shared_library(file.c_str());
    } else {
        // ICU versions its file and its symbols alike: libicuuc.so.72 exports u_charType_72.
        for (int version = 90; version >= 50 && !handle; --version) {
            // Counts down from 90 to 50 and stops at the first file that opens, so the newest
            // installed version wins.
            auto name = "libicuuc.so." + std::to_string(version);
            handle = open_shared_library(name.c_str());
            if (handle) {
                file = name;
                suffix = "_" + std::to_string(version);
            }
        }
        // No single file is to blame after a failed search, so the message gives the unversioned
        // name.
        if (!handle)
            file = "libicuuc.so";
    }
    if (!handle)
        return make_error("ICU indisponible (" + file + ") : " + handle.error().message);
    Icu t {};
    // With suffix "_72" it tries u_charType_72, then u_charType. A file named by a test leaves the
    // suffix empty, so it must export the plain names.
    auto versioned = [&](auto& slot, std::string const& name) {
        return bind_symbol(*handle, slot, (name + suffix).c_str()) || bind_symbol(*handle, slot, name.c_str());
    };
    if (!versioned(t.has_binary_property, "u_hasBinaryProperty"))
        return make_error("ICU indisponible (" + file + ") : u_hasBinaryProperty absent");
    if (!versioned(t.char_type, "u_charType"))
        return make_error("ICU indisponible (" + file + ") : u_charType absent");
    table = t;
    loaded = true;
    return &table;
}

void set_library_file_for_tests(std::string libpq, std::string icu)
{
    // The same lock as the loaders, so neither string changes while one of them reads it.
    std::lock_guard guard(g_lock);
    g_libpq_file = std::move(libpq);
    g_icu_file = std::move(icu);
}

} // namespace zv::db
