#pragma once
// The strict JSON codec: value tree, text reader, record layer and writer in one include.
//   Value / Object / Array           <core/json/value.hpp>
//   parse, TextSource, TreeSource    <core/json/reader.hpp>
//   Writer, write, format_f64        <core/json/writer.hpp>
//   record, field, defaulted, enumeration, tagged, from_text, from_value, to_text
//                                    <core/json/codec.hpp>
#include <core/json/codec.hpp>
#include <core/json/reader.hpp>
#include <core/json/value.hpp>
#include <core/json/writer.hpp>
