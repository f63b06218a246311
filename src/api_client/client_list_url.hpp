#pragma once
// The address of the cloud client list.
#include <string>
#include <string_view>

namespace veltrun {

// Every byte outside RFC 3986's unreserved set (ASCII letters, digits, "-", ".", "_", "~")
// as "%" and two upper-case hex digits; the text is taken as its UTF-8 bytes.
std::string percent_encode_query_value(std::string_view value);

// `base` without any trailing "/", then "/client/list?frp_token=" and the encoded token:
// the query always holds exactly that one parameter.
std::string client_list_url(std::string_view base, std::string_view token);

}  // namespace veltrun
