/*
 * Builds small PDFs in memory, feeds them to the extractor by path and as bytes, and checks the
 * joined text, the page slots and the errors PDFX-001 to PDFX-003. The layers below are also
 * driven directly: run_contained_pdf_job takes a lambda in place of the parser, and
 * finish_pdf_outcome turns an outcome into a result or an error. The confinement tests run probes
 * inside the child process, so their findings come back through the outcome, a shared page or an
 * exit code.
 */
#include "files_temp_dirs.hpp"

#include <tools/files/pdf_text.hpp>

#include <core/fs.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <new>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zv::tools;
using zv::tools::testing::TempDirs;
using zv::tools::testing::write_file;

namespace {

// A minimal valid PDF, one page per text (WinAnsi bytes), with a correct cross-reference table.
// `declared_pages` lets a test claim more pages than the tree holds.
std::string make_pdf(std::vector<std::string> const& page_texts, int declared_pages = -1)
{
    std::vector<std::string> objects;
    std::string kids;
    int n = static_cast<int>(page_texts.size());
    // Objects are numbered by position: 1 catalog, 2 page tree, 3 font, then a pair per page, the
    // page at 4 + 2i and its content at 5 + 2i. Two texts give pages 4 and 6 with contents 5 and
    // 7, so the push order below must match these numbers.
    for (int i = 0; i < n; ++i)
        kids += fmt::format("{} 0 R ", 4 + 2 * i);
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back(
        fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, declared_pages < 0 ? n : declared_pages));
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (int i = 0; i < n; ++i) {
        objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
                                      "3 0 R >> >> /Contents {} 0 R >>",
            5 + 2 * i));
        // The text goes unescaped into a PDF string, so page texts here must hold no backslash or
        // unbalanced parenthesis.
        auto stream = fmt::format("BT /F1 12 Tf 72 720 Td ({}) Tj ET", page_texts[i]);
        objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
    }
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, because the cross-reference table
        // points at the first byte of "N 0 obj".
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    auto xref = out.size();
    // Entry 0 is the head of the free list, hence the count of objects plus one here and in the
    // trailer. Entries must be exactly 20 bytes long, which is why a space stands before each line
    // feed.
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (auto o : offsets)
        out += fmt::format("{:010} 00000 n \n", o);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return out;
}

} // namespace

class Pdf : public ::testing::Test {
protected:
    TempDirs t;
};

TEST_F(Pdf, PagesJoinedWithLineFeedsAndCharsCounted)
{
    auto file = t.project() / "doc.pdf";
    // 0xE8 is "è" in WinAnsi, while the expected text is UTF-8. The hex escape ends at "r"; a
    // following letter from a to f would be read as part of it.
    write_file(file, make_pdf({ "Premi\xE8re page", "Second" }));
    auto r = pdf_extract_text(file.string());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->pages.size(), 2u);
    EXPECT_NE(r->pages[0].find("Première page"), std::string::npos) << r->pages[0];
    EXPECT_EQ(r->text, r->pages[0] + "\n" + r->pages[1]);
    EXPECT_EQ(r->chars, r->text.size() - 1); // "è" is one character of two bytes
    EXPECT_TRUE(r->unreadable_pages.empty());
}

TEST_F(Pdf, BytesBodyReadsTheSame)
{
    auto r = pdf_extract_text_bytes(make_pdf({ "From memory" }));
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(r->text.find("From memory"), std::string::npos);
    // rfind with position 0 tests for a prefix, leaving the parser's own wording after the dash
    // open. Empty input is thus an extraction failure, not a document without text.
    EXPECT_EQ(pdf_extract_text_bytes("").error().rfind(
                  "PDFX-002: extraction impossible (PDF chiffré, corrompu ou non supporté) — ", 0),
        0u);
}

TEST_F(Pdf, BlankOrPagelessDocumentsHaveNoText)
{
    // Pages that hold nothing but spaces count as no text, and a document with zero pages must end
    // in the same error.
    auto blank = pdf_extract_text_bytes(make_pdf({ "   ", " " }));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(),
        "PDFX-003: aucun texte extractible — PDF probablement scanné (image). L'OCR / la lecture vision "
        "native n'est pas supportée dans cette version.");
    EXPECT_EQ(pdf_extract_text_bytes(make_pdf({})).error(), blank.error());
}

TEST_F(Pdf, MissingPathOrFolderIsNotFound)
{
    EXPECT_EQ(pdf_extract_text((t.project() / "nope.pdf").string()).error(),
        "PDFX-001: PDF introuvable : " + (t.project() / "nope.pdf").string());
    EXPECT_EQ(pdf_extract_text(t.project().string()).error(), "PDFX-001: PDF introuvable : " + t.project().string());
}

TEST_F(Pdf, DeniedPathIsNotOpened)
{
    auto secret = t.home() / ".ssh" / "notes.pdf";
    write_file(secret, make_pdf({ "secret" }));
    auto r = pdf_extract_text(secret.string());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("PDFX-001: PDF refusé : ")) << r.error();
    // The same secret under a second name in the project is judged as the file it opens.
    auto twin = t.project() / "linked.pdf";
    // A hard link has no target to resolve: its path really lies in the project, so a check of the
    // path alone would let it through.
    fs::create_hard_link(secret, twin);
    auto linked = pdf_extract_text(twin.string());
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.error().starts_with("PDFX-001: PDF refusé : ")) << linked.error();
    // The counterpart: an ordinary file in the same folder opens, so the refusals above do not
    // come from the folder.
    auto allowed = t.project() / "notes.pdf";
    write_file(allowed, make_pdf({ "open" }));
    EXPECT_TRUE(pdf_extract_text(allowed.string()));
}

TEST_F(Pdf, DamagedFileFailsWithTheParsersText)
{
    auto file = t.project() / "bad.pdf";
    write_file(file, "%PDF-1.4\nthis is not a pdf body\n");
    auto r = pdf_extract_text(file.string());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("PDFX-002: extraction impossible (PDF chiffré, corrompu ou non supporté) — "))
        << r.error();
}

TEST(PdfContainment, CrashingParserIsReportedAndTheNextCallWorks)
{
    // abort() kills the process it runs in, so reaching the next line already shows that the job
    // ran in a child. An exception leaving the job is reported as the same Crashed kind.
    auto crashed = run_contained_pdf_job([]() -> PdfJobOutcome { std::abort(); });
    EXPECT_EQ(
        finish_pdf_outcome(crashed).error(), "PDFX-002: extraction impossible (PDF malformé — panic dans le parseur)");
    auto thrown = run_contained_pdf_job([]() -> PdfJobOutcome { throw std::runtime_error("boom"); });
    EXPECT_EQ(thrown.kind, PdfJobOutcome::Kind::Crashed);
    EXPECT_TRUE(pdf_extract_text_bytes(make_pdf({ "still alive" })));
}

TEST(PdfOutcome, UnreadablePageKeepsItsSlot)
{
    // The outcome is built by hand, so no parser is involved. Unreadable pages are numbered from 1
    // while slots count from 0: page 2 is the empty slot 1. The two line feeds around it stay,
    // which gives 3 + 1 + 0 + 1 + 5 = 10 characters.
    PdfJobOutcome o;
    o.kind = PdfJobOutcome::Kind::Extracted;
    o.pages.pages = { "one", "", "three" };
    o.pages.unreadable_pages = { 2 };
    auto r = finish_pdf_outcome(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "one\n\nthree");
    EXPECT_EQ(serialize_pdf_text_result(*r),
        "{\"text\":\"one\\n\\nthree\",\"chars\":10,\"pages\":[\"one\",\"\",\"three\"],\"unreadable_pages\":[2]}");
}

TEST_F(Pdf, PageTreeClaimingMorePagesThanItHolds)
{
    // The tree declares three pages and holds two. The missing one gets an empty slot and is
    // listed as page 3, and the call still succeeds because the other pages have text.
    auto r = pdf_extract_text_bytes(make_pdf({ "alpha", "beta" }, 3));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->pages.size(), 3u) << r->text;
    EXPECT_EQ(r->pages[2], "");
    EXPECT_EQ(r->unreadable_pages, std::vector<uint32_t> { 3 });
}

// A long document is laid out on several threads: its pages still come in order, from a file
// and from bytes alike, and a page the tree only claims is still the unreadable one.
TEST_F(Pdf, LongDocumentsKeepTheirPageOrder)
{
    std::vector<std::string> texts;
    for (int n = 1; n <= 70; ++n)
        texts.push_back("Page " + std::to_string(n) + " du document");
    auto bytes = make_pdf(texts, 71);
    auto file = t.project() / "long.pdf";
    write_file(file, bytes);
    for (auto const& r : { pdf_extract_text(file.string()), pdf_extract_text_bytes(bytes) }) {
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->pages.size(), 71u);
        // The trailing " du" keeps the match exact: "Page 1" alone would also be found in the text
        // of page 10.
        for (int n = 1; n <= 70; ++n)
            EXPECT_NE(r->pages[static_cast<size_t>(n - 1)].find("Page " + std::to_string(n) + " du"), std::string::npos)
                << n;
        EXPECT_EQ(r->pages[70], "");
        EXPECT_EQ(r->unreadable_pages, std::vector<uint32_t> { 71 });
    }
}

// The parser's child as the kernel shows it while it runs, and what a document that took the
// parser over could still do there: no file opened, written or made, no socket, no program, none
// of the app's descriptors.
TEST_F(Pdf, TheParsersChildRunsConfinedBeforeItParses)
{
    struct Shared {
        std::atomic<int> pid;
        std::atomic<int> status_read;
    };
    // MAP_SHARED keeps the page common to both processes after the fork. In ordinary memory the
    // child's store of its pid would stay in its own copy and the reader would never see it.
    void* page = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto* shared = new (page) Shared {};
    auto notes = t.project() / "notes.txt";
    write_file(notes, "notes du projet");
    // Opened before the job starts, so that a plain fork would hand this descriptor to the child;
    // the probe below expects its number to be unusable there.
    zv::fs::UniqueFd app_file(::open(notes.c_str(), O_RDONLY));
    ASSERT_TRUE(app_file);
    auto made = t.project() / "made.txt";

    std::string status;
    // The status must be read while the job is still running, and this thread is busy waiting for
    // the job's outcome, so a second thread does it. If no pid shows up within 60 seconds, the
    // reader still sets status_read, so a late child is not left spinning.
    std::thread reader([&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (shared->pid.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (int pid = shared->pid.load()) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/status");
            status.assign(std::istreambuf_iterator<char>(in), {});
        }
        shared->status_read.store(1);
    });
    auto probed = run_contained_pdf_job([&]() -> PdfJobOutcome {
        shared->pid.store(::getpid());
        // The child waits here because its /proc entry can be read as long as it lives.
        while (!shared->status_read.load())
            ::sched_yield();
        std::string tried;
        // Collects the answers in one string, which travels back in the outcome's error field;
        // variables written in the child would be lost with it. A negative return counts as
        // refused, so even a read of 0 bytes would show as DONE.
        auto note = [&](char const* what, long rc) { tried += fmt::format("{}={} ", what, rc < 0 ? "refused" : "DONE"); };
        char byte;
        note("open-read", ::open(notes.c_str(), O_RDONLY));
        note("open-write", ::open(made.c_str(), O_WRONLY | O_CREAT, 0644));
        note("app-descriptor", ::read(app_file.get(), &byte, 1));
        note("tcp", ::socket(AF_INET, SOCK_STREAM, 0));
        note("unix", ::socket(AF_UNIX, SOCK_STREAM, 0));
        // The raw call with SIGCHLD as its sole flag and no new stack behaves like fork. Should it
        // succeed, the extra process leaves at once instead of running the rest of the probe.
        long forked = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
        if (forked == 0)
            ::_exit(0);
        note("fork", forked);
        char const* argv[] = { "/bin/true", nullptr };
        // Kept last, since execve returns only on failure: a successful one would replace the
        // child and no outcome would be built.
        note("exec", ::execve("/bin/true", const_cast<char**>(argv), nullptr));
        PdfJobOutcome o;
        o.kind = PdfJobOutcome::Kind::Failed;
        o.error = tried;
        return o;
    });
    // The join comes before the unmapping and before status is read, as the reader uses both.
    reader.join();
    ::munmap(page, sizeof(Shared));

    // Taken from the kernel's view of the child: 1 means it can gain no privileges through exec,
    // and Seccomp 2 means filter mode.
    EXPECT_NE(status.find("NoNewPrivs:\t1\n"), std::string::npos) << status;
    EXPECT_NE(status.find("Seccomp:\t2\n"), std::string::npos) << status;
    ASSERT_EQ(probed.kind, PdfJobOutcome::Kind::Failed);
    EXPECT_EQ(probed.error,
        "open-read=refused open-write=refused app-descriptor=refused tcp=refused unix=refused fork=refused "
        "exec=refused ");
    EXPECT_FALSE(fs::exists(made));

    // The twin: confined the same way, a document still gives its text, by path and by bytes.
    auto file = t.project() / "doc.pdf";
    write_file(file, make_pdf({ "Texte du document" }));
    for (auto const& r : { pdf_extract_text(file.string()), pdf_extract_text_bytes(make_pdf({ "Texte du document" })) }) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_NE(r->text.find("Texte du document"), std::string::npos) << r->text;
    }
}

// What is not a regular file is no PDF: a named pipe would hold the reader waiting.
TEST_F(Pdf, APathThatIsNoRegularFileIsNotFound)
{
    auto fifo = t.project() / "pipe.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(pdf_extract_text(fifo.string()).error(), "PDFX-001: PDF introuvable : " + fifo.string());
}

// On a kernel without Landlock the filter alone keeps the child from every file: a document
// still gives its text, the project's files stay closed to it. (A filter around this test's own
// process stands in for the missing Landlock.)
TEST_F(Pdf, WithoutLandlockTheChildOpensNoFileAndStillReads)
{
    auto notes = t.project() / "notes.txt";
    write_file(notes, "notes du projet");
    // A loaded seccomp filter cannot be taken off again, so it goes into a forked process and the
    // other tests run without it. Assertions made there would not reach gtest here, so the exit
    // code carries the verdict, and _exit leaves without running the fixture's destructors a
    // second time.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
        // Everything else stays allowed; these calls answer ENOSYS, as a kernel that does not know
        // them would.
        for (char const* name : { "landlock_create_ruleset", "landlock_add_rule", "landlock_restrict_self" })
            seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), seccomp_syscall_resolve_name(name), 0);
        if (seccomp_load(ctx) != 0)
            ::_exit(10);
        auto probed = run_contained_pdf_job([&]() -> PdfJobOutcome {
            PdfJobOutcome o;
            o.kind = PdfJobOutcome::Kind::Failed;
            o.error = ::open(notes.c_str(), O_RDONLY) < 0 ? "refused" : "OPENED";
            return o;
        });
        if (probed.kind != PdfJobOutcome::Kind::Failed || probed.error != "refused")
            ::_exit(11);
        auto r = pdf_extract_text_bytes(make_pdf({ "Sans Landlock" }));
        ::_exit(r && r->text.find("Sans Landlock") != std::string::npos ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Checked first, because a process killed by a signal has no meaningful exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no filter, 11: a file was opened, 12: no text";
}
