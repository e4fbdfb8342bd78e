#pragma once
// One blocking HTTP exchange through the shared libcurl loader, for the native clients that
// make a few requests of their own (sign-ins, token refreshes, proxied account calls).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

struct HttpRequest {
    std::string method { "GET" };
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::optional<std::string> body;
    // The whole exchange; zero leaves it unlimited.
    std::chrono::milliseconds timeout { std::chrono::seconds(60) };
    bool follow_redirects { false };
    // Neither an announced length nor the body read may pass it.
    uint64_t max_body { 4 * 1024 * 1024 };
};

struct HttpAnswer {
    long status { 0 };
    // The final answer's headers, names as received.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The last value of a header, its name compared without case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpFailure {
    enum class Kind : uint8_t {
        Unavailable, // libcurl could not be loaded
        Unreachable, // could not connect, or timed out
        TooLarge, // past `max_body`
        Other,
    };
    Kind kind { Kind::Other };
    std::string text;
};

std::expected<HttpAnswer, HttpFailure> http_exchange(HttpRequest const& request);

} // namespace zv
