#include <core/curl_library.hpp>

#include <core/shared_library.hpp>

#include <spdlog/spdlog.h>

namespace zv {

Curl const* curl_library()
{
    static Curl const* loaded = [] () -> Curl const* {
        auto handle = open_shared_library("libcurl.so.4");
        if (!handle) {
            spdlog::error("[http] libcurl: {}", handle.error().message);
            return nullptr;
        }
        static Curl c;
        SymbolBinder bind(*handle);
        bind(c.global_init, "curl_global_init");
        bind(c.multi_init, "curl_multi_init");
        bind(c.multi_wakeup, "curl_multi_wakeup");
        bind(c.multi_cleanup, "curl_multi_cleanup");
        bind(c.multi_perform, "curl_multi_perform");
        bind(c.multi_info_read, "curl_multi_info_read");
        bind(c.multi_poll, "curl_multi_poll");
        bind(c.multi_add_handle, "curl_multi_add_handle");
        bind(c.multi_remove_handle, "curl_multi_remove_handle");
        bind(c.easy_init, "curl_easy_init");
        bind(c.easy_setopt, "curl_easy_setopt");
        bind(c.easy_perform, "curl_easy_perform");
        bind(c.easy_getinfo, "curl_easy_getinfo");
        bind(c.easy_pause, "curl_easy_pause");
        bind(c.easy_cleanup, "curl_easy_cleanup");
        bind(c.easy_strerror, "curl_easy_strerror");
        bind(c.slist_append, "curl_slist_append");
        bind(c.slist_free_all, "curl_slist_free_all");
        bind(c.url, "curl_url");
        bind(c.url_cleanup, "curl_url_cleanup");
        bind(c.url_set, "curl_url_set");
        bind(c.url_get, "curl_url_get");
        bind(c.free, "curl_free");
        if (bind.first_missing() || c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            spdlog::error("[http] libcurl lacks what the HTTP clients need");
            return nullptr;
        }
        return &c;
    }();
    return loaded;
}

}
