#pragma once
// The providers' stand-in and a fresh home for the connector tests: no client variables of the
// developer's own, every provider host pointed at the stand-in.
#include <oauth_connectors/providers.hpp>

#include "../../timing/tests/standin.hpp"

#include <cstdlib>

namespace zv::oauth_connectors::testing {

inline void clear_client_variables()
{
    for (auto const* v : { "KE_GRAPH_CLIENT_ID", "KE_GRAPH_CLIENT_SECRET", "KE_GRAPH_TENANT", "KE_GOOGLE_CLIENT_ID",
             "KE_GOOGLE_CLIENT_SECRET", "KE_GOOGLE_TENANT" })
        ::unsetenv(v);
}

struct StandInHome {
    timing::testing::TempHome home;
    timing::testing::MakerApiStandIn api { "tests/standins/connectors/server.mjs" };

    StandInHome()
    {
        clear_client_variables();
        auto const& u = api.url();
        configure_connector_hosts({ u, u, u, u, u });
    }
    ~StandInHome()
    {
        configure_connector_hosts({});
        clear_client_variables();
    }
};

} // namespace zv::oauth_connectors::testing
