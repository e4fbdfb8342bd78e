/*
 * Reads, writes and deletes a provider's session in the credential store, and derives the
 * provider's status from what is stored. Each operation obtains the store again and passes its
 * errors up to the caller.
 */
#include <oauth_connectors/session_store.hpp>

#include <credential_store/instances.hpp>

namespace zv::oauth_connectors {

namespace {

    Result<credential_store::CredentialStore> store_of(ConnectorProvider const& provider)
    {
        return credential_store::connectors_store(provider.identifier);
    }

    // The store is picked by provider.identifier but the file by descriptor.id; reads, writes and
    // deletes must agree on both to reach the same session.
    std::string file_of(ConnectorProvider const& provider)
    {
        return credential_store::connector_session_file(provider.descriptor.id);
    }

} // namespace

Result<std::optional<Session>> read_session(ConnectorProvider const& provider)
{
    auto store = TRY(store_of(provider));
    return store.read_session<Session>(file_of(provider));
}

Result<void> write_session(ConnectorProvider const& provider, Session const& session)
{
    auto store = TRY(store_of(provider));
    return store.write_session(file_of(provider), session);
}

Result<void> delete_session(ConnectorProvider const& provider)
{
    auto store = TRY(store_of(provider));
    return store.delete_session(file_of(provider));
}

Result<ConnectorStatus> connector_status_of(ConnectorProvider const& provider)
{
    // A read error is returned as an error, not shown as a disconnected provider; only an absent
    // session leaves the summary empty.
    auto session = TRY(read_session(provider));
    std::optional<SessionSummary> summary;
    if (session)
        summary = SessionSummary { session->account, session->scopes, session->expires_at };
    return connector_status(provider.descriptor.id, provider.client.client_id, summary);
}

} // namespace zv::oauth_connectors
