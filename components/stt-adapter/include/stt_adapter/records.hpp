#pragma once
// What the local speech-to-text helper answers under `payload`, read into the records the
// `stt_local_*` commands hand to the page (extra keys dropped on the way).
#include <core/error.hpp>
#include <core/json/codec.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::stt_adapter {

struct SttFileState {
    std::string name;
    bool present { false };
    uint64_t size { 0 };
};

struct SttLocalStatus {
    std::string dir;
    bool ready { false };
    std::vector<SttFileState> files;
    std::optional<std::string> helper; // left out of the reply when none
};

struct SttLocalResult {
    std::string text;
    uint64_t load_ms { 0 };
    uint64_t infer_ms { 0 };
};

struct SttStreamResult {
    std::string text;
};

inline auto json_record(json::Tag<SttFileState>)
{
    using namespace zv::json;
    return record<SttFileState>("SttFileState", field("name", &SttFileState::name),
        field("present", &SttFileState::present), field("size", &SttFileState::size));
}

inline auto json_record(json::Tag<SttLocalStatus>)
{
    using namespace zv::json;
    return record<SttLocalStatus>("SttLocalStatus", field("dir", &SttLocalStatus::dir),
        field("ready", &SttLocalStatus::ready), field("files", &SttLocalStatus::files),
        field("helper", &SttLocalStatus::helper).skip_if_none());
}

inline auto json_record(json::Tag<SttLocalResult>)
{
    using namespace zv::json;
    return record<SttLocalResult>("SttLocalResult", field("text", &SttLocalResult::text),
        field("load_ms", &SttLocalResult::load_ms), field("infer_ms", &SttLocalResult::infer_ms));
}

inline auto json_record(json::Tag<SttStreamResult>)
{
    return json::record<SttStreamResult>("SttStreamResult", json::field("text", &SttStreamResult::text));
}

// The payload of a helper command ("status", "transcribe", ...) read as its record; a misfit
// fails with "<command> payload: " and the reader's text.
template<typename T>
Result<T> read_payload(std::string_view command, json::Value const& payload)
{
    auto record = json::from_value<T>(payload);
    if (!record)
        return make_error(std::string(command) + " payload: " + record.error().message);
    return record;
}

inline Result<SttLocalStatus> read_status_payload(std::string_view command, json::Value const& payload)
{
    return read_payload<SttLocalStatus>(command, payload);
}
inline Result<SttLocalResult> read_transcribe_payload(json::Value const& payload)
{
    return read_payload<SttLocalResult>("transcribe", payload);
}
inline Result<SttStreamResult> read_stream_payload(std::string_view command, json::Value const& payload)
{
    return read_payload<SttStreamResult>(command, payload);
}

} // namespace zv::stt_adapter
