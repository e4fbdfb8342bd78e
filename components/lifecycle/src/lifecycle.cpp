#include <lifecycle/lifecycle.hpp>

namespace zv::lifecycle {

// The lifecycle store is not built yet: there is no state file to finalize.
Result<void> LifecycleState::record_clean_shutdown()
{
    return make_error("lifecycle store not available");
}

std::shared_ptr<LifecycleState> init_lifecycle(std::string_view, std::string_view)
{
    return std::make_shared<LifecycleState>();
}

} // namespace zv::lifecycle
