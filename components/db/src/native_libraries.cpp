#include "native_libraries.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <type_traits>

namespace zv::db {

namespace {

    std::mutex g_lock;
    std::string g_libpq_file;
    std::string g_icu_file;

    std::string library_file(std::string const& seam, char const* variable, char const* fallback)
    {
        if (!seam.empty())
            return seam;
        // The same seam for tests that drive the real executable.
        if (char const* file = std::getenv(variable); file && *file)
            return file;
        return fallback;
    }

    template<typename Slot> bool bind(void* handle, Slot& slot, char const* name)
    {
        slot = reinterpret_cast<std::remove_reference_t<Slot>>(::dlsym(handle, name));
        return slot != nullptr;
    }

    std::string dl_text()
    {
        char const* text = ::dlerror();
        return text ? text : "unknown error";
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
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return make_error("libpq indisponible (" + file + ") : " + dl_text());
    Libpq t {};
    bool ok = bind(handle, t.connect_start_params, "PQconnectStartParams")
        && bind(handle, t.connect_poll, "PQconnectPoll") && bind(handle, t.status, "PQstatus")
        && bind(handle, t.socket, "PQsocket") && bind(handle, t.error_message, "PQerrorMessage")
        && bind(handle, t.set_error_verbosity, "PQsetErrorVerbosity") && bind(handle, t.finish, "PQfinish")
        && bind(handle, t.send_query, "PQsendQuery") && bind(handle, t.send_prepare, "PQsendPrepare")
        && bind(handle, t.send_query_prepared, "PQsendQueryPrepared")
        && bind(handle, t.send_describe_prepared, "PQsendDescribePrepared")
        && bind(handle, t.set_single_row_mode, "PQsetSingleRowMode") && bind(handle, t.consume_input, "PQconsumeInput")
        && bind(handle, t.is_busy, "PQisBusy") && bind(handle, t.get_result, "PQgetResult")
        && bind(handle, t.result_status, "PQresultStatus") && bind(handle, t.result_error_field, "PQresultErrorField")
        && bind(handle, t.result_error_message, "PQresultErrorMessage") && bind(handle, t.clear, "PQclear")
        && bind(handle, t.ntuples, "PQntuples") && bind(handle, t.nfields, "PQnfields")
        && bind(handle, t.fname, "PQfname") && bind(handle, t.ftype, "PQftype")
        && bind(handle, t.getvalue, "PQgetvalue") && bind(handle, t.getlength, "PQgetlength")
        && bind(handle, t.getisnull, "PQgetisnull") && bind(handle, t.setnonblocking, "PQsetnonblocking")
        && bind(handle, t.flush, "PQflush") && bind(handle, t.get_cancel, "PQgetCancel")
        && bind(handle, t.cancel, "PQcancel") && bind(handle, t.free_cancel, "PQfreeCancel");
    if (!ok)
        return make_error("libpq indisponible (" + file + ") : " + dl_text());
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
    auto file = library_file(g_icu_file, "ZV_TEST_ICU_FILE", "");
    void* handle = nullptr;
    std::string suffix;
    if (!file.empty()) {
        handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
        // ICU versions its file and its symbols alike: libicuuc.so.72 exports u_charType_72.
        for (int version = 90; version >= 50 && !handle; --version) {
            auto name = "libicuuc.so." + std::to_string(version);
            handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle) {
                file = name;
                suffix = "_" + std::to_string(version);
            }
        }
        if (!handle)
            file = "libicuuc.so";
    }
    if (!handle)
        return make_error("ICU indisponible (" + file + ") : " + dl_text());
    Icu t {};
    bool ok = (bind(handle, t.has_binary_property, ("u_hasBinaryProperty" + suffix).c_str())
                  || bind(handle, t.has_binary_property, "u_hasBinaryProperty"))
        && (bind(handle, t.char_type, ("u_charType" + suffix).c_str()) || bind(handle, t.char_type, "u_charType"));
    if (!ok)
        return make_error("ICU indisponible (" + file + ") : " + dl_text());
    table = t;
    loaded = true;
    return &table;
}

void set_library_file_for_tests(std::string libpq, std::string icu)
{
    std::lock_guard guard(g_lock);
    g_libpq_file = std::move(libpq);
    g_icu_file = std::move(icu);
}

} // namespace zv::db
