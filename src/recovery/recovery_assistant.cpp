/*
 * Starts the two sides of the recovery assistant: run_recovery_child on a separately created stack
 * context, and the controller on a background thread.
 */
#include <recovery/recovery_assistant.hpp>

#include <app/big_stack.hpp>
#include <app/windowed_module.hpp>
#include <park_events/journal.hpp>
#include <recovery/recovery_child.hpp>
#include <recovery/recovery_controller.hpp>

#include <thread>

namespace zv::recovery {

void run_recovery_assistant(int argc, char** argv)
{
    RecoveryHost host;
    // Without a module, host keeps its default members and the child still runs.
    if (auto const* module = app::load_windowed_module()) {
        host.make = module->make_private_host;
        host.navigate = module->navigate;
    }
    run_recovery_child(app::create_context_on_big_stack(), std::move(host), argc, argv);
}

void start_recovery_assistant_controller(RecoveryOfferCells cells, uint64_t offer_time, RecoveryControllerOptions options)
{
    if (!options.record)
        options.record = park_events::make_park_event_sink();
    // The detached thread outlives this call, so it receives its own cells and options.
    std::thread(recovery_assistant_controller_thread, std::move(cells), offer_time, std::move(options)).detach();
}

} // namespace zv::recovery
