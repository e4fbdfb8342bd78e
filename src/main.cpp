#include <app/run_app.hpp>

int main(int argc, char** argv)
{
    zv::app::run_app(argc, argv);
    return 0;
}
