// The PDF module: poppler behind one C entry point.
#include "pdf_module.hpp"

#include <climits>
#include <memory>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <string>

namespace {

void quiet(std::string const&, void*) { }

void extract_pages(poppler::document& doc, ZvPdfSink const& sink)
{
    if (doc.is_locked()) {
        doc.unlock("", "");
        if (doc.is_locked()) {
            sink.failed(sink.context, "the document is encrypted and needs a password");
            return;
        }
    }
    int count = doc.pages();
    for (int n = 1; n <= count; ++n) {
        std::unique_ptr<poppler::page> page(doc.create_page(n - 1));
        if (!page) {
            sink.unreadable_page(sink.context, static_cast<unsigned>(n));
            continue;
        }
        auto utf8 = page->text().to_utf8();
        sink.page(sink.context, utf8.data(), utf8.size());
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) void zv_pdf_extract(
    char const* path, char const* bytes, size_t size, ZvPdfSink const* sink)
{
    poppler::set_debug_error_function(quiet, nullptr);
    if (bytes && size > static_cast<size_t>(INT_MAX)) {
        sink->failed(sink->context, "the document is too large to be loaded from memory");
        return;
    }
    std::unique_ptr<poppler::document> doc(bytes ? (size ? poppler::document::load_from_raw_data(bytes, static_cast<int>(size)) : nullptr)
                                                 : poppler::document::load_from_file(path));
    if (!doc) {
        sink->failed(sink->context, "the document could not be loaded (damaged or not a PDF)");
        return;
    }
    extract_pages(*doc, *sink);
}
