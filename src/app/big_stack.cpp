#include <app/big_stack.hpp>

#include <config/context.hpp>

#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace zv::app {

namespace {

constexpr size_t k_context_stack_bytes = 8 * 1024 * 1024;

struct Job {
    Result<shell::Context> result { make_error("not built") };
};

void* build_context_thread(void* arg)
{
    static_cast<Job*>(arg)->result = config::build_context();
    return nullptr;
}

[[noreturn]] void die(char const* message)
{
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::exit(101);
}

} // namespace

shell::Context create_context_on_big_stack()
{
    Job job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, k_context_stack_bytes);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        die("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "the generated context failed during its creation: %s\n", job.result.error().message.c_str());
        std::fflush(stderr);
        std::exit(101);
    }
    return std::move(*job.result);
}

} // namespace zv::app
