#include <core/http_exchange.hpp>

#include <core/curl_library.hpp>
#include <core/text.hpp>

#include <memory>

namespace zv {

namespace {

    constexpr long k_connect_timeout_ms = 30'000;

    struct Exchange {
        HttpAnswer answer;
        uint64_t max_body { 0 };
        bool too_large { false };
    };

    size_t collect_body(char* data, size_t size, size_t count, void* user)
    {
        auto* x = static_cast<Exchange*>(user);
        size_t n = size * count;
        if (x->answer.body.size() + n > x->max_body) {
            x->too_large = true;
            return 0;
        }
        x->answer.body.append(data, n);
        return n;
    }

    size_t collect_header(char* data, size_t size, size_t count, void* user)
    {
        auto* x = static_cast<Exchange*>(user);
        size_t n = size * count;
        std::string_view line(data, n);
        // A new status line starts the headers of the next answer (after a redirect or a 100).
        if (line.starts_with("HTTP/")) {
            x->answer.headers.clear();
            return n;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return n;
        std::string name(trim_ascii(line.substr(0, colon)));
        std::string value(trim_ascii(line.substr(colon + 1)));
        if (ascii_lower(name) == "content-length") {
            if (auto announced = parse_u64_decimal(value); announced && *announced > x->max_body) {
                x->too_large = true;
                return 0;
            }
        }
        x->answer.headers.emplace_back(std::move(name), std::move(value));
        return n;
    }

} // namespace

std::optional<std::string_view> HttpAnswer::header(std::string_view name) const
{
    std::optional<std::string_view> found;
    auto wanted = ascii_lower(name);
    for (auto const& [n, v] : headers) {
        if (ascii_lower(n) == wanted)
            found = v;
    }
    return found;
}

std::expected<HttpAnswer, HttpFailure> http_exchange(HttpRequest const& request)
{
    auto const* curl = curl_library();
    if (!curl)
        return std::unexpected(HttpFailure { HttpFailure::Kind::Unavailable, k_curl_unavailable });
    std::unique_ptr<CURL, void (*)(CURL*)> easy { curl->easy_init(), curl->easy_cleanup };
    if (!easy)
        return std::unexpected(HttpFailure { HttpFailure::Kind::Other, "curl_easy_init failed" });
    curl_slist* list = nullptr;
    for (auto const& h : request.headers)
        list = curl->slist_append(list, h.c_str());
    list = curl->slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list { list, curl->slist_free_all };

    Exchange x;
    x.max_body = request.max_body;
    char error[CURL_ERROR_SIZE] = {};
    auto* e = easy.get();
    curl->easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (request.method == "GET" && !request.body) {
        curl->easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.body) {
            curl->easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
            curl->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        }
        if (request.method != "POST" || !request.body)
            curl->easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl->easy_setopt(e, CURLOPT_HTTPHEADER, list);
    curl->easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl->easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, k_connect_timeout_ms);
    curl->easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(e, CURLOPT_WRITEFUNCTION, collect_body);
    curl->easy_setopt(e, CURLOPT_WRITEDATA, &x);
    curl->easy_setopt(e, CURLOPT_HEADERFUNCTION, collect_header);
    curl->easy_setopt(e, CURLOPT_HEADERDATA, &x);
    curl->easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    auto code = curl->easy_perform(e);
    if (x.too_large)
        return std::unexpected(HttpFailure { HttpFailure::Kind::TooLarge, "answer too large" });
    if (code != CURLE_OK) {
        std::string text = curl->easy_strerror(code);
        if (error[0] && text != error)
            text += std::string(": ") + error;
        bool unreachable = code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT
            || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
        return std::unexpected(
            HttpFailure { unreachable ? HttpFailure::Kind::Unreachable : HttpFailure::Kind::Other, std::move(text) });
    }
    curl->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &x.answer.status);
    return std::move(x.answer);
}

} // namespace zv
