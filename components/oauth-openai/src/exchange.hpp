#pragma once
// The account's few requests through the shared HTTP exchange, with our own limits: a server
// that never answers must not hold a command forever.
#include <core/http_exchange.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zv::oauth_openai {

inline std::expected<HttpAnswer, HttpFailure> exchange(
    HttpRequest request, std::chrono::milliseconds timeout = std::chrono::seconds(120))
{
    request.timeout = timeout;
    return http_exchange(request);
}

inline std::vector<std::string> form_headers() { return { "Content-Type: application/x-www-form-urlencoded" }; }

// A value that cannot end its header line and start another.
inline bool header_safe(std::string_view value)
{
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace zv::oauth_openai
