// The PDF module: poppler's text layout behind one C entry point. Each page is laid out once;
// its words then decide whether it is printed in reading order or in its physical layout.
#include "pdf_module.hpp"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <core/fs.hpp>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

void quiet(ErrorCategory, Goffset, char const*) { }

// A long document is shared out between threads, each taking at least this many pages.
constexpr int k_pages_per_thread = 16;
constexpr unsigned k_max_threads = 4;

void append_text(void* stream, char const* text, int size)
{
    static_cast<std::string*>(stream)->append(text, static_cast<size_t>(size));
}

// A run of words on one line with no wide gap inside it: a cell of a table, or one column's
// part of a line of running text.
struct Segment {
    double x_min;
    double x_max;
    double baseline;
    double size;
    int words;
    bool has_letter { false };
    bool ends_in_digit { false }; // a trailing "," or "." left aside, as after a page number
};

// What a word adds to its segment: whether it holds a letter, and how it ends.
void read_word(TextWord const& word, Segment& segment)
{
    int length = word.getLength();
    for (int k = 0; k < length; ++k) {
        Unicode c = *word.getChar(k);
        segment.has_letter = segment.has_letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0;
    }
    int last = length - 1;
    while (last >= 0 && (*word.getChar(last) == ',' || *word.getChar(last) == '.' || *word.getChar(last) == ';'))
        --last;
    segment.ends_in_digit = last >= 0 && *word.getChar(last) >= '0' && *word.getChar(last) <= '9';
}

// The page's segments, from the lines poppler found, cut again where a gap is wider than
// one and a half times the font size (three or more blanks in the physical layout).
std::vector<Segment> segments_of(TextPage const& page)
{
    std::vector<Segment> out;
    for (auto const* flow = page.getFlows(); flow; flow = flow->getNext())
        for (auto const* block = flow->getBlocks(); block; block = block->getNext())
            for (auto const* line = block->getLines(); line; line = line->getNext()) {
                std::optional<Segment> open;
                for (auto const* word = line->getWords(); word; word = word->getNext()) {
                    if (word->getRotation() != 0)
                        continue;
                    double x0, y0, x1, y1;
                    word->getBBox(&x0, &y0, &x1, &y1);
                    double size = word->getFontSize();
                    if (open && x0 - open->x_max > 1.5 * size) {
                        out.push_back(*open);
                        open.reset();
                    }
                    if (!open)
                        open = Segment { x0, x1, word->getBaseline(), size, 0 };
                    open->x_max = std::max(open->x_max, x1);
                    ++open->words;
                    read_word(*word, *open);
                }
                if (open)
                    out.push_back(*open);
            }
    return out;
}

// Segments sharing a baseline, left to right.
using Row = std::vector<Segment>;

std::vector<Row> rows_of(std::vector<Segment> segments)
{
    std::sort(segments.begin(), segments.end(), [](auto const& a, auto const& b) { return a.baseline < b.baseline; });
    std::vector<Row> rows;
    for (auto const& s : segments) {
        if (rows.empty() || s.baseline - rows.back().front().baseline > 0.4 * s.size)
            rows.emplace_back();
        rows.back().push_back(s);
    }
    for (auto& row : rows)
        std::sort(row.begin(), row.end(), [](auto const& a, auto const& b) { return a.x_min < b.x_min; });
    return rows;
}

bool aligned(Segment const& a, Segment const& b)
{
    double tolerance = 0.6 * std::max(a.size, b.size);
    return std::abs(a.x_min - b.x_min) < tolerance || std::abs(a.x_max - b.x_max) < tolerance
        || std::abs((a.x_min + a.x_max) - (b.x_min + b.x_max)) < 2 * tolerance;
}

// How many segments of `row` stand in a column of `above`.
size_t aligned_count(Row const& row, Row const& above)
{
    size_t n = 0;
    for (auto const& s : row)
        n += std::any_of(above.begin(), above.end(), [&](auto const& t) { return aligned(s, t); });
    return n;
}

// A table: rows of three or more cells whose cells stand in the same columns from row to row,
// over three rows or more, most cells a word or two long, and covering most of the page's
// lines. Running text in columns lines up too, but its lines are several words long; a table
// of contents or an index in two columns has two cells a row at most, or a long title beside
// each number. An index in more columns has short cells in every row, but nearly each of them
// is an entry ending in its page numbers ("crue, 12, 40"), or the numbers of one wrapped, in
// every column alike: a table's columns differ, and a table of figures holds no words.
bool looks_tabular(TextPage const& page)
{
    auto rows = rows_of(segments_of(page));
    if (rows.size() < 3)
        return false;
    size_t table_rows = 0;
    size_t run_start = 0; // index of the run's first row
    size_t run_rows = 0; // rows of cells in the current run
    size_t short_cells = 0;
    size_t cells = 0;
    size_t worded_cells = 0;
    size_t numbered_cells = 0; // cells ending in a number
    std::optional<size_t> last_cells; // the last row of cells seen
    auto close_run = [&](size_t end) {
        bool index = numbered_cells * 10 >= cells * 8 && worded_cells * 2 >= cells;
        if (run_rows >= 3 && short_cells * 10 >= cells * 6 && !index)
            table_rows += end - run_start; // wrapped lines of a cell count with their rows
        run_rows = 0;
        short_cells = 0;
        cells = 0;
        worded_cells = 0;
        numbered_cells = 0;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        auto const& row = rows[i];
        if (row.size() < 3)
            continue;
        bool continues = last_cells && aligned_count(row, rows[*last_cells]) >= 3;
        if (!continues) {
            close_run(last_cells ? *last_cells + 1 : i);
            run_start = i;
        }
        ++run_rows;
        for (auto const& s : row) {
            ++cells;
            short_cells += s.words <= 2;
            worded_cells += s.has_letter;
            numbered_cells += s.ends_in_digit;
        }
        last_cells = i;
    }
    close_run(last_cells ? *last_cells + 1 : rows.size());
    return table_rows * 2 >= rows.size();
}

std::string page_text(PDFDoc& doc, int number)
{
    TextOutputDev device(nullptr, nullptr, false, 0, false);
    doc.displayPage(&device, number, 72, 72, 0, false, true, false);
    std::unique_ptr<TextPage, void (*)(TextPage*)> page(device.takeText(), [](TextPage* p) { p->decRefCnt(); });
    std::string out;
    if (page)
        page->dump(&out, append_text, looks_tabular(*page), eolUnix, true);
    return out;
}

// One way of opening the document, the same for every thread: the bytes given, or the file
// already opened once by its path (reached through its descriptor, so every thread reads the
// file that was opened, whatever becomes of the path).
struct Source {
    char const* bytes { nullptr };
    size_t size { 0 };
    std::string fd_path;

    std::unique_ptr<PDFDoc> open() const
    {
        if (bytes)
            return std::make_unique<PDFDoc>(new MemStream(bytes, 0, static_cast<Goffset>(size), Object(objNull)));
        return std::make_unique<PDFDoc>(std::make_unique<GooString>(fd_path));
    }
};

// A page's text, or none for a page that cannot be had.
using PageText = std::optional<std::string>;

void extract_range(PDFDoc& doc, std::vector<PageText>& out, int first, int step)
{
    for (int n = first; n <= static_cast<int>(out.size()); n += step)
        if (doc.getPage(n))
            out[static_cast<size_t>(n - 1)] = page_text(doc, n);
}

// Pages are laid out on a few threads, each with its own copy of the document, as poppler's
// documents are not shared between threads; the pages then go out in order.
void extract_pages(PDFDoc& doc, Source const& source, ZvPdfSink const& sink)
{
    int count = doc.getNumPages();
    std::vector<PageText> pages(static_cast<size_t>(std::max(count, 0)));
    int threads = count >= k_pages_per_thread * 2
        ? static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, k_max_threads))
        : 1;
    threads = std::min(threads, count / k_pages_per_thread);
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back([&, t] {
            auto copy = source.open();
            if (copy->isOk())
                extract_range(*copy, pages, t + 1, threads);
        });
    extract_range(doc, pages, 1, std::max(threads, 1));
    for (auto& helper : helpers)
        helper.join();
    // A page a helper could not reach is tried again here.
    for (int n = 1; n <= count; ++n) {
        auto& page = pages[static_cast<size_t>(n - 1)];
        if (!page && doc.getPage(n))
            page = page_text(doc, n);
        if (page)
            sink.page(sink.context, page->data(), page->size());
        else
            sink.unreadable_page(sink.context, static_cast<unsigned>(n));
    }
}

void set_up_poppler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        globalParams = std::make_unique<GlobalParams>();
        globalParams->setTextEncoding("UTF-8");
        setErrorCallback(quiet);
    });
}

} // namespace

extern "C" __attribute__((visibility("default"))) void zv_pdf_extract(
    char const* path, char const* bytes, size_t size, ZvPdfSink const* sink)
{
    set_up_poppler();
    if (bytes && size > static_cast<size_t>(INT_MAX)) {
        sink->failed(sink->context, "the document is too large to be loaded from memory");
        return;
    }
    if (bytes && size == 0) {
        sink->failed(sink->context, "the document could not be loaded (damaged or not a PDF)");
        return;
    }
    Source source { bytes, size, {} };
    zv::fs::UniqueFd file;
    if (!bytes) {
        file = zv::fs::UniqueFd(::open(path, O_RDONLY | O_CLOEXEC));
        if (!file) {
            sink->failed(sink->context, "the document could not be opened");
            return;
        }
        source.fd_path = "/proc/self/fd/" + std::to_string(file.get());
    }
    auto doc = source.open();
    if (!doc->isOk()) {
        sink->failed(sink->context,
            doc->getErrorCode() == errEncrypted ? "the document is encrypted and needs a password"
                                                : "the document could not be loaded (damaged or not a PDF)");
        return;
    }
    extract_pages(*doc, source, *sink);
}
