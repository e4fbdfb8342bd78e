/*
 * Sets the instance tag before the store opens, because its worker captures the tag once.
 */
#include <timing/backend.hpp>
#include <timing/boot.hpp>
#include <timing/span_store.hpp>

namespace zv::timing {

void init_timing_store(std::string_view identifier)
{
    set_instance_tag(identifier);
    warn_if_api_url_refused();
    get_timing_store();
}

} // namespace zv::timing
