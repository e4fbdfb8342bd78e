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

// A page laid out in three or more columns on most of its lines (a table, a form, a price list)
// reads best in its physical layout; running text, in one column or two, in reading order.
bool looks_tabular(std::string const& physical)
{
    size_t lines = 0;
    size_t gridded = 0;
    size_t pos = 0;
    while (pos < physical.size()) {
        auto nl = physical.find('\n', pos);
        auto end = nl == std::string::npos ? physical.size() : nl;
        size_t gaps = 0;
        size_t run = 0;
        bool text_seen = false;
        for (size_t i = pos; i < end; ++i) {
            if (physical[i] == ' ') {
                ++run;
                continue;
            }
            if (text_seen && run >= 3)
                ++gaps;
            run = 0;
            text_seen = true;
        }
        if (text_seen) {
            ++lines;
            if (gaps >= 2)
                ++gridded;
        }
        pos = end + 1;
    }
    return lines >= 3 && gridded * 2 >= lines;
}

std::string page_text(poppler::page const& page)
{
    auto physical = page.text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
    std::string text(physical.begin(), physical.end());
    if (looks_tabular(text))
        return text;
    auto reading = page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    return std::string(reading.begin(), reading.end());
}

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
        auto utf8 = page_text(*page);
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
