// Placeholder bodies until the reader lands.
#include "records/json_reader.hpp"

namespace veltrun {

JsonReader::JsonReader(std::string_view text, std::size_t max_depth)
    : text_(text), max_depth_(max_depth) {}

void write_json_string(std::string_view text, std::string& out) {
  out += '"';
  out += text;
  out += '"';
}

}  // namespace veltrun
