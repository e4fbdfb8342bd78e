#include <core/curl_library.hpp>

#include <dlfcn.h>
#include <spdlog/spdlog.h>

#include <type_traits>

namespace zv {

Curl const* curl_library()
{
    static Curl const* loaded = [] () -> Curl const* {
        void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            spdlog::error("[http] libcurl: {}", ::dlerror());
            return nullptr;
        }
        static Curl c;
        bool complete = true;
        auto bind = [&](auto& slot, char const* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
            complete = complete && slot;
        };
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
        if (!complete || c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            spdlog::error("[http] libcurl lacks what the HTTP clients need");
            return nullptr;
        }
        return &c;
    }();
    return loaded;
}

}
