#pragma once
// Where no GPU can be reached, the web view's GPU painting runs on Mesa's software rasterizer,
// which compiles each shader with LLVM and holds its textures in the web process's heap. Painting
// on the CPU draws the same pixels with less memory and time there.
#include <filesystem>

namespace zv::app {

inline constexpr char const* k_cpu_painting_variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// True when the web processes should paint on the CPU: the user has not chosen for them (the
// variable is unset) and either Mesa is told to render in software or no GPU render node under
// `dri_dir` can be opened for reading and writing.
bool should_paint_on_cpu(std::filesystem::path const& dri_dir, char const* cpu_painting, char const* always_software);

// Sets the variable the web processes inherit when `should_paint_on_cpu` says so for this
// machine. Call before any thread starts: it changes the environment.
void choose_web_painting();

} // namespace zv::app
