#include <app/hooks.hpp>

#include <park_events/journal.hpp>

#include <core/log.hpp>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace zv::app {

namespace {

constexpr std::string_view k_own_target_prefix = "zentrova_desktop";
constexpr size_t k_max_message_chars = 400;

// Cuts to 400 Unicode scalar values, marking the cut with an ellipsis.
std::string cut_message(std::string const& text)
{
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80)
            continue;
        if (chars == k_max_message_chars)
            return text.substr(0, i) + "\u2026";
        ++chars;
    }
    return text;
}

// Records on stderr, one line each; warnings and errors also become `native_log` park events.
class ParkLogSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(spdlog::details::log_msg const& msg) override
    {
        std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        bool own = target.starts_with(k_own_target_prefix);
        bool warn_or_error = msg.level == spdlog::level::warn || msg.level == spdlog::level::err || msg.level == spdlog::level::critical;
        if (!warn_or_error && !(msg.level == spdlog::level::info && own))
            return;
        std::string text(msg.payload.data(), msg.payload.size());
        std::fprintf(stderr, "%s\n", text.c_str());
        if (!warn_or_error)
            return;
        nlohmann::json detail = nlohmann::json::object();
        detail["file"] = msg.source.filename ? nlohmann::json(msg.source.filename) : nlohmann::json(nullptr);
        detail["level"] = msg.level == spdlog::level::warn ? "WARN" : "ERROR";
        detail["line"] = msg.source.line > 0 ? nlohmann::json(msg.source.line) : nlohmann::json(nullptr);
        detail["message"] = cut_message(text);
        detail["target"] = std::string(target);
        park_events::record_park_event("native_log", std::move(detail));
    }
    void flush_() override { std::fflush(stderr); }
};

std::atomic<bool> g_installed { false };

} // namespace

void install_park_log_layer()
{
    if (g_installed.exchange(true))
        return;
    // Loggers made before this (the start's first steps) follow it too.
    zv::set_process_log_sink(std::make_shared<ParkLogSink>());
}

} // namespace zv::app
