#pragma once
// The error texts of commands whose blocking-pool job fails (throws), "{}" standing for the
// failure's description. Use with CommandBinder::blocking(name, body) or CommandCall::run_blocking.
#include <array>
#include <string_view>
#include <utility>

namespace zv::shell {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 15> k_blocking_join_texts { {
    { "dictation_send_keystroke", "keystroke task: {}" },
    { "list_files_glob", "task join error : {}" },
    { "pdf_extract_text", "PDFX-002: tâche d'extraction interrompue : {}" },
    { "pdf_extract_text_bytes", "PDFX-002: tâche d'extraction interrompue : {}" },
    { "peek_project", "peek_project join error: {}" },
    { "search_files_grep", "task join error : {}" },
    { "stt_local_delete", "join helper delete: {}" },
    { "stt_local_download", "join helper download: {}" },
    { "stt_local_stream_finish", "join helper stream_finish: {}" },
    { "stt_local_stream_push", "join helper stream_push: {}" },
    { "stt_local_stream_start", "join helper stream_start: {}" },
    { "stt_local_transcribe", "join helper transcribe: {}" },
    { "timing_flush_spans", "timing_flush_spans join error: {}" },
    { "timing_persist_span", "timing_persist_span join error: {}" },
    { "timing_persist_spans", "timing_persist_spans join error: {}" },
} };

// The join text of a command that runs a blocking-pool job; empty for any other command.
constexpr std::string_view blocking_join_text(std::string_view command)
{
    for (auto const& [name, text] : k_blocking_join_texts) {
        if (name == command)
            return text;
    }
    return {};
}

} // namespace zv::shell
