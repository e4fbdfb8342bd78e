#pragma once
// On a machine without a GPU, our web views composite their layers without GL. There every GL
// call runs in Mesa's software renderer, which compiles the compositor's shaders while the first
// frames wait for them (a quarter of a second on a first start, when its shader cache is empty)
// and emulates a GPU for every frame after; painting straight into the view's buffer costs less.
#include <filesystem>

namespace zv::shell {

// True when `dri_dir` holds a DRM render node (`renderD<N>`) that this process can open for
// reading and writing, as Mesa must to reach the GPU.
bool has_usable_render_node(std::filesystem::path const& dri_dir);

// True when the web views should composite without GL: no usable render node under /dev/dri, or
// software GL asked for (`LIBGL_ALWAYS_SOFTWARE`). Never when WebKit's own compositing variables
// are set: those decide. Decided at the first call and kept for the process.
bool composite_without_gl();

} // namespace zv::shell
