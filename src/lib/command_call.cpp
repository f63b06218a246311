/*
 * Passes the first answer of a call to its sink and drops later ones, with both outcomes carried
 * as JSON text.
 */
#include "lib/command_call.hpp"

#include "records/json_reader.hpp"

namespace veltrun {

void Responder::settle(CommandReply reply) {
  if (settled_) return;
  // Set before the sink runs, so an answer given from inside the sink is dropped too.
  settled_ = true;
  if (sink_) sink_(std::move(reply));
}

void Responder::resolve(std::string answer_json) { settle({.ok = true, .json = std::move(answer_json)}); }

void Responder::reject(std::string_view error_text) {
  std::string json;
  // Quotes and escapes the plain error text; resolve takes text that is JSON already.
  write_json_string(error_text, json);
  settle({.ok = false, .json = std::move(json)});
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace veltrun
