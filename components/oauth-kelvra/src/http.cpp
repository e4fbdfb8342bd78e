#include "http.hpp"

#include <core/curl_library.hpp>

#include <memory>

namespace zv::oauth_kelvra {

namespace {

    // A hostile server cannot make us hold more than this of one answer.
    constexpr size_t k_max_body = 4 * 1024 * 1024;
    // Our own limits: a server that never answers must not hold the sign-in forever.
    constexpr long k_connect_timeout_ms = 30'000;
    constexpr long k_total_timeout_ms = 120'000;

    size_t collect(char* data, size_t size, size_t count, void* user)
    {
        auto* body = static_cast<std::string*>(user);
        size_t n = size * count;
        if (body->size() + n > k_max_body)
            return 0;
        body->append(data, n);
        return n;
    }

} // namespace

std::expected<HttpAnswer, HttpFailure> http_exchange(std::string const& method, std::string const& url,
    std::vector<std::string> const& headers, std::string const& body, bool follow_redirects)
{
    auto const* curl = curl_library();
    if (!curl)
        return std::unexpected(HttpFailure { false, k_curl_unavailable });
    std::unique_ptr<CURL, void (*)(CURL*)> easy { curl->easy_init(), curl->easy_cleanup };
    if (!easy)
        return std::unexpected(HttpFailure { false, "curl_easy_init failed" });
    curl_slist* list = nullptr;
    for (auto const& h : headers)
        list = curl->slist_append(list, h.c_str());
    list = curl->slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list { list, curl->slist_free_all };

    HttpAnswer answer;
    char error[CURL_ERROR_SIZE] = {};
    auto* e = easy.get();
    curl->easy_setopt(e, CURLOPT_URL, url.c_str());
    curl->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (method == "POST") {
        curl->easy_setopt(e, CURLOPT_POST, 1L);
        curl->easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
        curl->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (method != "GET")
        curl->easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl->easy_setopt(e, CURLOPT_HTTPHEADER, list);
    curl->easy_setopt(e, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
    curl->easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, k_connect_timeout_ms);
    curl->easy_setopt(e, CURLOPT_TIMEOUT_MS, k_total_timeout_ms);
    curl->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    curl->easy_setopt(e, CURLOPT_WRITEDATA, &answer.body);
    curl->easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    auto code = curl->easy_perform(e);
    if (code != CURLE_OK) {
        std::string text = curl->easy_strerror(code);
        if (error[0] && text != error)
            text += std::string(": ") + error;
        bool unreachable = code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT
            || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
        return std::unexpected(HttpFailure { unreachable, std::move(text) });
    }
    curl->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

} // namespace zv::oauth_kelvra
