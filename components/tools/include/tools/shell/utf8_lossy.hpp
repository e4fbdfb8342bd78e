#pragma once
#include <core/utf8.hpp>

namespace zv::tools {

using zv::utf8_lossy;

} // namespace zv::tools
