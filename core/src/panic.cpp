/*
 * Turns a caught exception into text and passes it, with its source position, to one process-wide
 * observer held in an atomic pointer.
 */
#include <core/panic.hpp>

#include <atomic>
#include <string_view>

namespace zv {

namespace {

// The release store and acquire load let a thread that sees the observer also see what was written
// before it was set.
std::atomic<PanicObserver> g_observer { nullptr };

} // namespace

void set_panic_observer(PanicObserver observer) { g_observer.store(observer, std::memory_order_release); }

// Rethrows the exception so that the handlers can sort it by type; a null pointer, a null string
// or another type gives the fixed text.
std::string panic_message(std::exception_ptr const& error)
{
    if (!error)
        return "panic with non-string payload";
    try {
        std::rethrow_exception(error);
    } catch (std::exception const& e) {
        return e.what();
    } catch (std::string const& s) {
        return s;
    } catch (std::string_view s) {
        return std::string(s);
    } catch (char const* s) {
        return s ? std::string(s) : std::string("panic with non-string payload");
    } catch (...) {
        return "panic with non-string payload";
    }
}

void note_panic(std::exception_ptr const& error, std::source_location where) noexcept
{
    auto observer = g_observer.load(std::memory_order_acquire);
    if (!observer)
        return;
    try {
        // The position reads like "a.cpp:12:5": file, line, column.
        PanicReport report { panic_message(error),
            std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column()) };
        observer(report);
    } catch (...) {
        // A panic that cannot be recorded proceeds as it would without the observer.
    }
}

} // namespace zv
