#pragma once
// HTTP status codes written as messages show them: the number and its standard reason phrase.
// Our own table, since curl gives no phrase under HTTP/2.
#include <string>

namespace zv {

// "Not Found"; "<unknown status code>" for a code without a standard phrase.
char const* reason_phrase(long code);

// "404 Not Found".
std::string status_text(long code);

} // namespace zv
