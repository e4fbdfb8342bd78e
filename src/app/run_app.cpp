#include <app/run_app.hpp>

namespace zv::app {

void run_app(int, char**) { }

} // namespace zv::app
