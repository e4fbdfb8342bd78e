// The headless host's entry table, the one symbol the executable looks up in this module.
#include <app/headless_module.hpp>

#include <shell/headless_host.hpp>

namespace {

std::unique_ptr<zv::shell::Host> make_host(zv::shell::LoopbackListener listener)
{
    return zv::shell::make_headless_host({}, std::move(listener));
}

constexpr zv::app::HeadlessModule k_module {
    zv::app::k_headless_module_version,
    make_host,
};

} // namespace

extern "C" __attribute__((visibility("default"))) zv::app::HeadlessModule const* zv_headless_module_entry()
{
    return &k_module;
}
