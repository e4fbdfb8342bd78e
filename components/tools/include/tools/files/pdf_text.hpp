#pragma once
// Plain text of PDF documents, page by page. The parser runs in a child process, so a
// document that crashes it cannot take the application down.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools {

struct PdfTextResult {
    std::string text;
    uint64_t chars { 0 };
    std::vector<std::string> pages;
    std::vector<uint32_t> unreadable_pages;
};

struct PdfPages {
    std::vector<std::string> pages;
    std::vector<uint32_t> unreadable_pages;
};

// What the parsing job came to: its pages, the parser's error text, or an abnormal end.
struct PdfJobOutcome {
    enum class Kind { Extracted, Failed, Crashed };
    Kind kind { Kind::Crashed };
    PdfPages pages;
    std::string error;
};

// Runs `job` in a child process and brings its outcome back; a child that dies, aborts or
// throws is Crashed and the caller carries on. The child is confined before `job` runs: of the
// app's descriptors it keeps only `held`; it opens no file (but poppler's own data), writes only
// to its answer pipe, and starts no program.
PdfJobOutcome run_contained_pdf_job(std::function<PdfJobOutcome()> const& job, std::span<int const> held = {});

// The two command bodies (each call blocks until its child is done).
// Opens the parser module now, while no command has run that could have replaced it.
void preload_pdf_module();

std::expected<PdfTextResult, std::string> pdf_extract_text(std::string_view path);
std::expected<PdfTextResult, std::string> pdf_extract_text_bytes(std::string const& bytes);

// The shared tail: the outcome turned into the reply or its "PDFX-…" text.
std::expected<PdfTextResult, std::string> finish_pdf_outcome(PdfJobOutcome outcome);

std::string serialize_pdf_text_result(PdfTextResult const& result);

} // namespace zv::tools
