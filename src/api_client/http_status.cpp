/*
 * Maps HTTP status codes to their reason phrases by binary search in a constant table fixed at
 * compile time. http_status_text puts the code in front of the phrase that http_reason_phrase
 * finds, so a code outside the table still yields a readable text. Nothing here allocates except
 * the string that http_status_text builds.
 */
#include "api_client/http_status.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace veltrun {
namespace {

// One table row. The phrase views a string literal, which lives as long as the program, so
// http_reason_phrase can return it without copying.
struct StatusPhrase {
  long code;
  std::string_view phrase;
};

// Sorted by code for the binary search below. 306 and 418 are registered as "(Unused)" and
// therefore have no phrase; temporary registrations are left out.
constexpr std::array kPhrases{
    StatusPhrase{100, "Continue"},
    StatusPhrase{101, "Switching Protocols"},
    StatusPhrase{102, "Processing"},
    StatusPhrase{103, "Early Hints"},
    StatusPhrase{200, "OK"},
    StatusPhrase{201, "Created"},
    StatusPhrase{202, "Accepted"},
    StatusPhrase{203, "Non-Authoritative Information"},
    StatusPhrase{204, "No Content"},
    StatusPhrase{205, "Reset Content"},
    StatusPhrase{206, "Partial Content"},
    StatusPhrase{207, "Multi-Status"},
    StatusPhrase{208, "Already Reported"},
    StatusPhrase{226, "IM Used"},
    StatusPhrase{300, "Multiple Choices"},
    StatusPhrase{301, "Moved Permanently"},
    StatusPhrase{302, "Found"},
    StatusPhrase{303, "See Other"},
    StatusPhrase{304, "Not Modified"},
    StatusPhrase{305, "Use Proxy"},
    StatusPhrase{307, "Temporary Redirect"},
    StatusPhrase{308, "Permanent Redirect"},
    StatusPhrase{400, "Bad Request"},
    StatusPhrase{401, "Unauthorized"},
    StatusPhrase{402, "Payment Required"},
    StatusPhrase{403, "Forbidden"},
    StatusPhrase{404, "Not Found"},
    StatusPhrase{405, "Method Not Allowed"},
    StatusPhrase{406, "Not Acceptable"},
    StatusPhrase{407, "Proxy Authentication Required"},
    StatusPhrase{408, "Request Timeout"},
    StatusPhrase{409, "Conflict"},
    StatusPhrase{410, "Gone"},
    StatusPhrase{411, "Length Required"},
    StatusPhrase{412, "Precondition Failed"},
    StatusPhrase{413, "Content Too Large"},
    StatusPhrase{414, "URI Too Long"},
    StatusPhrase{415, "Unsupported Media Type"},
    StatusPhrase{416, "Range Not Satisfiable"},
    StatusPhrase{417, "Expectation Failed"},
    StatusPhrase{421, "Misdirected Request"},
    StatusPhrase{422, "Unprocessable Content"},
    StatusPhrase{423, "Locked"},
    StatusPhrase{424, "Failed Dependency"},
    StatusPhrase{425, "Too Early"},
    StatusPhrase{426, "Upgrade Required"},
    StatusPhrase{428, "Precondition Required"},
    StatusPhrase{429, "Too Many Requests"},
    StatusPhrase{431, "Request Header Fields Too Large"},
    StatusPhrase{451, "Unavailable For Legal Reasons"},
    StatusPhrase{500, "Internal Server Error"},
    StatusPhrase{501, "Not Implemented"},
    StatusPhrase{502, "Bad Gateway"},
    StatusPhrase{503, "Service Unavailable"},
    StatusPhrase{504, "Gateway Timeout"},
    StatusPhrase{505, "HTTP Version Not Supported"},
    StatusPhrase{506, "Variant Also Negotiates"},
    StatusPhrase{507, "Insufficient Storage"},
    StatusPhrase{508, "Loop Detected"},
    StatusPhrase{510, "Not Extended"},
    StatusPhrase{511, "Network Authentication Required"},
};

// A row added out of order stops the build here instead of making some lookups fail at run time.
// Equal neighbours still count as sorted, so a repeated code would compile, and the search would
// then answer with the first of them.
static_assert(std::ranges::is_sorted(kPhrases, {}, &StatusPhrase::code));

}  // namespace

std::string_view http_reason_phrase(long code) {
  // Finds the first row whose code is not less than `code`, which need not be a match: 404 lands
  // on its own row, 306 lands on 307, and 600 runs past the last row.
  const auto* it = std::ranges::lower_bound(kPhrases, code, {}, &StatusPhrase::code);
  // The end test must come first, because the end iterator may not be dereferenced. The equality
  // test then turns away a neighbouring row, as with 306, so both cases fall through to the
  // placeholder.
  if (it != kPhrases.end() && it->code == code) return it->phrase;
  return "<unknown status code>";
}

// Accepts any long: 299 gives "299 <unknown status code>", and a negative value keeps its minus
// sign.
std::string http_status_text(long code) {
  std::string text = std::to_string(code);
  text += ' ';
  text += http_reason_phrase(code);
  return text;
}

}  // namespace veltrun
