#pragma once
// One blocking HTTP exchange through the shared libcurl, for the sign-in's few requests.
#include <expected>
#include <string>
#include <vector>

namespace zv::oauth_kelvra {

struct HttpAnswer {
    long status { 0 };
    std::string body;
};

struct HttpFailure {
    bool unreachable { false }; // could not connect, or timed out
    std::string text;
};

// `method` GET, POST or DELETE; redirects are not followed.
std::expected<HttpAnswer, HttpFailure> http_exchange(std::string const& method, std::string const& url,
    std::vector<std::string> const& headers, std::string const& body = {}, bool follow_redirects = false);

} // namespace zv::oauth_kelvra
