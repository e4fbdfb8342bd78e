#include "http.hpp"

#include <core/http_exchange.hpp>

namespace zv::oauth_kelvra {

namespace {

    // A hostile server cannot make us hold more than this of one answer.
    constexpr size_t k_max_body = 4 * 1024 * 1024;
    // Our own limit: a server that never answers must not hold the sign-in forever.
    constexpr auto k_total_timeout = std::chrono::seconds(120);

} // namespace

std::expected<HttpAnswer, HttpFailure> http_exchange(std::string const& method, std::string const& url,
    std::vector<std::string> const& headers, std::string const& body, bool follow_redirects)
{
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = headers;
    if (method == "POST")
        request.body = body;
    request.timeout = k_total_timeout;
    request.follow_redirects = follow_redirects;
    request.max_body = k_max_body;
    auto answer = zv::http_exchange(request);
    if (!answer)
        return std::unexpected(HttpFailure { answer.error().kind == zv::HttpFailure::Kind::Unreachable, answer.error().text });
    return HttpAnswer { answer->status, std::move(answer->body) };
}

} // namespace zv::oauth_kelvra
