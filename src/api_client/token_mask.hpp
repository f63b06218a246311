#pragma once
// Keeps the user's token out of the JSON reader's error texts about a reply.
#include <string>
#include <string_view>

namespace veltrun {

// The reader quotes a wrongly typed string value of the reply (`string "…"`). Each quoted
// value that is the whole token, as sent, percent-encoded or JSON-escaped, reads
// `string "***"`; nothing else is touched, so a short token that also occurs inside other
// values, numbers or words leaves them as they are. An empty token hides nothing.
std::string mask_token_values(std::string text, std::string_view token);

}  // namespace veltrun
