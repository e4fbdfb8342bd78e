#pragma once
// The PDF parser's child, confined before it reads a byte of the document: it parses files any
// project can hold, so a document that takes the parser over must find nothing to reach.
#include <span>
#include <string>

namespace zv::tools {

// In the forked child, before the parser runs: every descriptor closed but `kept` (the answer
// pipe first) and the standard ones (read from and written to /dev/null); no new privileges;
// Landlock with no file rights but reading poppler's own data folder, no TCP, no signal or
// abstract socket out; a system-call filter leaving memory, threads, reading the descriptors it
// holds, read-only opens (only where Landlock confines them) and writing to the answer pipe.
// A layer the kernel lacks is left out; an error text when one it offers cannot be set up.
std::string confine_pdf_child(std::span<int const> kept);

// What this kernel gives the child, for the one warning the parent logs when a layer is missing.
struct PdfChildLayers {
    bool landlock { false };
    bool seccomp { false };
};
PdfChildLayers pdf_child_layers();

} // namespace zv::tools
