#pragma once
// The lifecycle state: boot kinds, checkpoints and the clean-shutdown mark.
#include <core/error.hpp>
#include <memory>
#include <string_view>

namespace zv::lifecycle {

class LifecycleState {
public:
    // Marks the run as cleanly shut down.
    Result<void> record_clean_shutdown();
};

// Loads the state, classifies the boot and starts the boot ping and the mount watchdog.
std::shared_ptr<LifecycleState> init_lifecycle(std::string_view version, std::string_view identifier);

} // namespace zv::lifecycle
