#pragma once
// Reason phrases of HTTP status codes, as the IANA status code registry names them.
#include <string>
#include <string_view>

namespace veltrun {

// The registered reason phrase of `code`, or "<unknown status code>" for a code the
// registry leaves unassigned or marks unused.
std::string_view http_reason_phrase(long code);

// "404 Not Found": the code in decimal, one space, its reason phrase.
std::string http_status_text(long code);

}  // namespace veltrun
