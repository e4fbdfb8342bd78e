// Where log records go: the standard error stream, the message alone, for the default logger and
// for every logger made by target; once the application sets its own sink, loggers made before
// it follow it too. The standard output never carries a log line.
#include <core/log.hpp>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

TEST(ProcessLog, EveryLoggerWritesToStandardErrorAndFollowsTheSinkSetLater)
{
    zv::install_process_logger();
    auto early = zv::logger_for("zentrova_desktop_lib::early");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    spdlog::info("[essai] par défaut");
    early->warn("[essai] par cible");
    spdlog::default_logger()->flush();
    auto err = ::testing::internal::GetCapturedStderr();
    auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "[essai] par défaut\n[essai] par cible\n");

    auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    zv::set_process_log_sink(ring);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    early->warn("[essai] après");
    zv::logger_for("zentrova_desktop_lib::late")->info("[essai] nouveau");
    err = ::testing::internal::GetCapturedStderr();
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    auto lines = ring->last_raw();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(std::string(lines[0].payload.data(), lines[0].payload.size()), "[essai] après");
    EXPECT_EQ(std::string(lines[1].payload.data(), lines[1].payload.size()), "[essai] nouveau");

    auto plain = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    plain->set_pattern("%v");
    zv::set_process_log_sink(plain);
}
