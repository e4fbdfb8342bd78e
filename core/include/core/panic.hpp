#pragma once
// An exception that escapes a command body, a pool task or a thread body is caught at that
// boundary and handed to the one panic observer (the crash records install it at start), so the
// process lives on and the failure still leaves a trace.
#include <exception>
#include <source_location>
#include <string>

namespace zv {

struct PanicReport {
    // The exception's text; "panic with non-string payload" for anything that carries none.
    std::string message;
    // Where it was caught, "file:line:column": C++ keeps no throw site.
    std::string location;
};

using PanicObserver = void (*)(PanicReport const&);

// Installed once; until then a caught panic is only answered or logged by its boundary.
void set_panic_observer(PanicObserver observer);

// The text an escaping exception carries: what() of a std::exception, a thrown string.
std::string panic_message(std::exception_ptr const& error);

// Hands the caught exception to the observer; never throws.
void note_panic(std::exception_ptr const& error, std::source_location where = std::source_location::current()) noexcept;

} // namespace zv
