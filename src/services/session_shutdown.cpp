#include <services/session_shutdown.hpp>

#include <core/shared_library.hpp>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace zv::services {

namespace {

// The few sd-bus declarations used, as libsystemd's stable ABI gives them.
struct sd_bus;
struct sd_bus_error {
    char const* name;
    char const* message;
    int need_free;
};

struct SdBus {
    int (*open_system)(sd_bus** bus);
    int (*set_method_call_timeout)(sd_bus* bus, uint64_t usec);
    int (*get_property_trivial)(sd_bus* bus, char const* destination, char const* path, char const* interface,
        char const* member, sd_bus_error* error, char type, void* value);
    sd_bus* (*flush_close_unref)(sd_bus* bus);
    void (*error_free)(sd_bus_error* error);
};

// A logind that does not answer within this must not hold the close of the window.
constexpr uint64_t k_call_timeout_us = 5'000'000;

SdBus const* sd_bus_library()
{
    static std::once_flag once;
    static SdBus bus {};
    static bool ready = false;
    std::call_once(once, [] {
        auto handle = open_shared_library("libsystemd.so.0");
        if (!handle) {
            spdlog::warn("[win_update] libsystemd introuvable, arrêt de session non vérifié : {}", handle.error().message);
            return;
        }
        SymbolBinder bind(*handle);
        bind(bus.open_system, "sd_bus_open_system");
        bind(bus.set_method_call_timeout, "sd_bus_set_method_call_timeout");
        bind(bus.get_property_trivial, "sd_bus_get_property_trivial");
        bind(bus.flush_close_unref, "sd_bus_flush_close_unref");
        bind(bus.error_free, "sd_bus_error_free");
        if (auto missing = bind.first_missing()) {
            spdlog::warn("[win_update] libsystemd sans {}, arrêt de session non vérifié", missing);
            return;
        }
        ready = true;
    });
    return ready ? &bus : nullptr;
}

} // namespace

std::optional<bool> session_preparing_for_shutdown()
{
    auto const* sd = sd_bus_library();
    if (!sd)
        return std::nullopt;
    sd_bus* bus = nullptr;
    if (int r = sd->open_system(&bus); r < 0) {
        spdlog::warn("[win_update] bus système injoignable, arrêt de session non vérifié : {}", std::strerror(-r));
        return std::nullopt;
    }
    (void)sd->set_method_call_timeout(bus, k_call_timeout_us);
    sd_bus_error error {};
    int preparing = 0;
    int r = sd->get_property_trivial(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "PreparingForShutdown", &error, 'b', &preparing);
    std::optional<bool> answer;
    if (r < 0)
        spdlog::warn("[win_update] logind muet, arrêt de session non vérifié : {}",
            error.message ? error.message : std::strerror(-r));
    else
        answer = preparing != 0;
    sd->error_free(&error);
    sd->flush_close_unref(bus);
    return answer;
}

} // namespace zv::services
