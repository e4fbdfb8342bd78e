#pragma once
// Reading a connected account: a fresh access token (renewed under one process-wide lock) and
// the guarded request sent with it, its answer capped at 8 MiB.
#include <oauth_connectors/call_request.hpp>
#include <oauth_connectors/providers.hpp>
#include <oauth_connectors/records.hpp>

#include <core/error.hpp>
#include <core/unix_clock.hpp>

#include <string>
#include <string_view>

namespace zv::oauth_connectors {

// A token is used as stored while this much or more is left before it expires.
inline constexpr uint64_t k_fresh_margin_s = 301;

// The stored access token, or a renewed one when it is about to expire or `force` is set. Every
// exchange of every provider waits for the one before it, the renewal request included.
Result<std::string> connector_token_exchange(
    ConnectorProvider const& provider, bool force, UnixSecondsClock const& now = system_unix_seconds());

// The guard first (nothing read, nothing sent when it refuses), then the token, the request,
// one forced renewal and resend after a 401, and the answer as the page receives it.
Result<ConnectorCallResponse> connector_call(std::string_view provider, CallRequest const& request);

} // namespace zv::oauth_connectors
