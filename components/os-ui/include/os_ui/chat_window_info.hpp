#pragma once
// One open window of the application, as `list_chat_windows` lists it.
#include <core/json/codec.hpp>

#include <string>

namespace zv::os_ui {

struct ChatWindowInfo {
    std::string label;
    std::string title; // empty when it cannot be read
    bool focused { false };
};

inline auto json_record(json::Tag<ChatWindowInfo>)
{
    using namespace zv::json;
    return record<ChatWindowInfo>("ChatWindowInfo", field("label", &ChatWindowInfo::label),
        field("title", &ChatWindowInfo::title), field("focused", &ChatWindowInfo::focused));
}

} // namespace zv::os_ui
