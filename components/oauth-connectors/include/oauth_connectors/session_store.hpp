#pragma once
// Each provider's sealed session, "<provider>.session" in the connector store, and the status
// every connector command replies with.
#include <oauth_connectors/providers.hpp>
#include <oauth_connectors/records.hpp>

#include <core/error.hpp>

#include <optional>

namespace zv::oauth_connectors {

// None when the provider has no session file.
Result<std::optional<Session>> read_session(ConnectorProvider const& provider);
// Replaces the file as a whole.
Result<void> write_session(ConnectorProvider const& provider, Session const& session);
// A missing file is no failure; the key file stays.
Result<void> delete_session(ConnectorProvider const& provider);

// The stored session as the page sees it; an unreadable session fails with the store's text.
Result<ConnectorStatus> connector_status_of(ConnectorProvider const& provider);

} // namespace zv::oauth_connectors
