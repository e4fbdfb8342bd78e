#pragma once
// The PDF parser lives in a module of its own, loaded the first time a document is read, so that
// its library and the twenty it pulls in weigh on no start of the application or of its tools.
#include <cstddef>

extern "C" {

// Where the module sends what it read, in page order.
struct ZvPdfSink {
    void* context;
    void (*page)(void* context, char const* text, size_t size);
    void (*unreadable_page)(void* context, unsigned number);
    void (*failed)(void* context, char const* error);
};

// Reads the document at `path`, or the `size` bytes at `bytes` when `bytes` is not null.
using ZvPdfExtract = void (*)(char const* path, char const* bytes, size_t size, ZvPdfSink const* sink);
}

namespace zv::tools {

inline constexpr char const* k_pdf_module_file = "libzv-pdf.so";
inline constexpr char const* k_pdf_extract_symbol = "zv_pdf_extract";

} // namespace zv::tools
