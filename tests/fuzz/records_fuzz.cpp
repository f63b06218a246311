// libFuzzer target over the text readers of the data files and of the cloud reply.
// Every input is read as each of the four documents. Properties:
//  - any input gives a record or an error text (the sanitizers catch crashes, leaks, UB);
//  - an accepted document, written again (pretty for the files, compact for the reply's
//    records) and read back, gives the same record;
//  - an accepted file document that nlohmann also parses reads the same through the
//    value-tree readers.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/records.hpp"

namespace {

using namespace veltrun;

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "property broken: %s\ninput: %.*s\ndetail: %s\n", what,
               static_cast<int>(input.size()), input.data(), detail.c_str());
  std::abort();
}

nlohmann::json tree_of(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

template <class T, class ReadValue>
void check_tree_list(std::string_view input, const std::vector<T>& list, ReadValue read_value) {
  const nlohmann::json tree = tree_of(input);
  if (tree.is_discarded() || !tree.is_array()) return;
  if (tree.size() != list.size()) fail("tree list length", input, std::to_string(tree.size()));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto element = read_value(tree[i]);
    if (!element) fail("tree element refused", input, element.error());
    if (!(*element == list[i])) fail("tree element differs", input, std::to_string(i));
  }
}

void tunnels(std::string_view input) {
  const auto list = read_record<std::vector<TunnelConfig>>(input);
  if (!list) return;
  const std::string written = write_record(*list, Layout::pretty);
  const auto again = read_record<std::vector<TunnelConfig>>(written);
  if (!again) fail("tunnels re-read", input, again.error());
  if (!(*again == *list)) fail("tunnels differ", input, written);
  check_tree_list(input, *list, from_value<TunnelConfig>);
}

void api_clients(std::string_view input) {
  const auto list = read_record<std::vector<ApiClientConfig>>(input);
  if (!list) return;
  const std::string written = write_record(*list, Layout::pretty);
  const auto again = read_record<std::vector<ApiClientConfig>>(written);
  if (!again) fail("api clients re-read", input, again.error());
  if (!(*again == *list)) fail("api clients differ", input, written);
  check_tree_list(input, *list, from_value<ApiClientConfig>);
}

void settings(std::string_view input) {
  const auto read = read_record<AppSettings>(input);
  if (!read) return;
  const std::string written = write_record(*read, Layout::pretty);
  const auto again = read_record<AppSettings>(written);
  if (!again) fail("settings re-read", input, again.error());
  if (!(*again == *read)) fail("settings differ", input, written);
  const nlohmann::json tree = tree_of(input);
  if (tree.is_discarded()) return;
  const auto from_tree = from_value<AppSettings>(tree);
  if (!from_tree) fail("settings tree refused", input, from_tree.error());
  if (!(*from_tree == *read)) fail("settings tree differs", input, "");
}

void reply(std::string_view input) {
  const auto read = read_record<ApiResult>(input);
  if (!read) return;
  const std::string written = write_record(*read);
  const auto again = read_record<ApiResult>(written);
  if (!again) fail("reply re-read", input, again.error());
  if (!(*again == *read)) fail("reply differs", input, written);
  if (read->data) {
    const nlohmann::json tree = tree_of(written);
    if (tree.is_discarded()) fail("written reply not JSON", input, written);
    check_tree_list(written, *read->data, from_value<ApiFrpClient>);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tunnels(input);
  api_clients(input);
  settings(input);
  reply(input);
  return 0;
}
