#pragma once
// libcurl, opened at its first use: the library and the thirty it pulls in are not mapped by a
// start that makes no request. Native HTTP clients share this one loader.

// Types and constants only: the functions come from the table below.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

namespace zv {

struct Curl {
    decltype(&(curl_global_init)) global_init;
    decltype(&(curl_multi_init)) multi_init;
    decltype(&(curl_multi_wakeup)) multi_wakeup;
    decltype(&(curl_multi_cleanup)) multi_cleanup;
    decltype(&(curl_multi_perform)) multi_perform;
    decltype(&(curl_multi_info_read)) multi_info_read;
    decltype(&(curl_multi_poll)) multi_poll;
    decltype(&(curl_multi_add_handle)) multi_add_handle;
    decltype(&(curl_multi_remove_handle)) multi_remove_handle;
    decltype(&(curl_easy_init)) easy_init;
    decltype(&(curl_easy_setopt)) easy_setopt;
    decltype(&(curl_easy_perform)) easy_perform;
    decltype(&(curl_easy_getinfo)) easy_getinfo;
    decltype(&(curl_easy_pause)) easy_pause;
    decltype(&(curl_easy_cleanup)) easy_cleanup;
    decltype(&(curl_easy_strerror)) easy_strerror;
    decltype(&(curl_slist_append)) slist_append;
    decltype(&(curl_slist_free_all)) slist_free_all;
    decltype(&(curl_url)) url;
    decltype(&(curl_url_cleanup)) url_cleanup;
    decltype(&(curl_url_set)) url_set;
    decltype(&(curl_url_get)) url_get;
    decltype(&(curl_free)) free;
};

// The loaded and initialised library; null when it cannot be opened (the reason is logged once).
Curl const* curl_library();

// The text callers answer with when `curl_library()` is null.
inline constexpr char const* k_curl_unavailable = "HTTP unavailable: libcurl could not be loaded";

}
