/*
 * Reads the tunnel list through RapidJSON's event interface, without building a tree. The reader
 * calls the handler for each bracket, key and scalar; the handler follows the nesting in its
 * level, remembers the last key and writes each scalar straight into the newest record. A callback
 * that returns false stops the parse, and the reading function turns that, like a syntax error,
 * into a text with the offset.
 */
#include <cstdint>
#include <limits>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "peers.hpp"

namespace veltrun::bench {
namespace {

// The document is an array of tunnel objects, each holding an array of proxy objects: the
// handler tracks which of those it is inside and stores each scalar by the last key.
class TunnelHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TunnelHandler> {
 public:
  std::vector<TunnelConfig> tunnels;

  // The base class sends the callbacks not defined here to this one, so booleans, negative numbers
  // and fractions end the parse.
  bool Default() { return false; }  // any value the document has no place for

  bool StartArray() {
    if (level_ == Level::top) return enter(Level::tunnels);
    if (level_ == Level::tunnel && key_ == "proxies") return enter(Level::proxies);
    return false;
  }
  bool EndArray(rapidjson::SizeType) {
    // Only two levels are arrays, and the reader has already matched the brackets, so one test is
    // enough to find the level outside.
    level_ = level_ == Level::proxies ? Level::tunnel : Level::top;
    return true;
  }
  bool StartObject() {
    if (level_ == Level::tunnels) {
      // The record is appended before its fields arrive; until the next one starts, back() is the
      // record being filled. A field the text lacks keeps its default.
      tunnels.emplace_back();
      return enter(Level::tunnel);
    }
    if (level_ == Level::proxies) {
      tunnels.back().proxies.emplace_back();
      return enter(Level::proxy);
    }
    return false;
  }
  bool EndObject(rapidjson::SizeType) {
    level_ = level_ == Level::proxy ? Level::proxies : Level::tunnels;
    return true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    key_.assign(text, length);
    return true;
  }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    std::string* target = string_field();
    if (target == nullptr) return false;
    target->assign(text, length);
    return true;
  }
  // The reader reports numbers that fit 32 bits here and larger ones through Uint64; both need the
  // same handling.
  bool Uint(unsigned value) { return Uint64(value); }
  bool Uint64(std::uint64_t value) {
    // Handled before the 32-bit limit below, because a time such as 1700000000000 is far above
    // 4294967295.
    if (level_ == Level::tunnel && key_ == "createdAt") {
      tunnels.back().created_at = value;
      return true;
    }
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
    const auto narrow = static_cast<std::uint32_t>(value);
    if (level_ == Level::tunnel) {
      TunnelConfig& t = tunnels.back();
      // The comma expression stores the value and then yields true, which tells the reader to go
      // on.
      if (key_ == "serverPort") return (t.server_port = narrow, true);
      if (key_ == "apiClientId") return (t.api_client_id = narrow, true);
    } else if (level_ == Level::proxy) {
      ProxyConfig& p = tunnels.back().proxies.back();
      if (key_ == "localPort") return (p.local_port = narrow, true);
      if (key_ == "remotePort") return (p.remote_port = narrow, true);
    }
    return false;
  }
  // Null is taken only for the optional fields; for any other key it ends the parse.
  bool Null() {
    if (level_ == Level::tunnel) {
      TunnelConfig& t = tunnels.back();
      if (key_ == "token") return (t.token.reset(), true);
      if (key_ == "apiClientId") return (t.api_client_id.reset(), true);
    } else if (level_ == Level::proxy) {
      ProxyConfig& p = tunnels.back().proxies.back();
      if (key_ == "remotePort") return (p.remote_port.reset(), true);
      if (key_ == "customDomain") return (p.custom_domain.reset(), true);
    }
    return false;
  }

 private:
  enum class Level { top, tunnels, tunnel, proxies, proxy };

  bool enter(Level level) {
    level_ = level;
    return true;
  }

  // Finds the string that the last key names at the current level, or null for an unknown key. For
  // an optional field emplace() first creates the empty string that the caller then fills.
  std::string* string_field() {
    if (level_ == Level::tunnel) {
      TunnelConfig& t = tunnels.back();
      if (key_ == "id") return &t.id;
      if (key_ == "name") return &t.name;
      if (key_ == "source") return &t.source;
      if (key_ == "serverAddr") return &t.server_addr;
      if (key_ == "token") return &t.token.emplace();
      if (key_ == "rawIni") return &t.raw_ini;
    } else if (level_ == Level::proxy) {
      ProxyConfig& p = tunnels.back().proxies.back();
      if (key_ == "name") return &p.name;
      if (key_ == "type") return &p.type;
      if (key_ == "localIp") return &p.local_ip;
      if (key_ == "customDomain") return &p.custom_domain.emplace();
    }
    return nullptr;
  }

  Level level_ = Level::top;
  std::string key_;  // the reader hands out its key text only for the call
};

}  // namespace

std::expected<std::vector<TunnelConfig>, std::string> read_with_rapidjson(std::string_view text) {
  TunnelHandler handler;
  rapidjson::Reader reader;
  // The stream works by length, so the text needs no terminating zero.
  rapidjson::MemoryStream stream(text.data(), text.size());
  // Without this flag the reader would not check the text's UTF-8.
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseValidateEncodingFlag>(stream, handler);
  if (result.IsError()) {
    return std::unexpected(std::string(rapidjson::GetParseError_En(result.Code())) + " at " +
                           std::to_string(result.Offset()));
  }
  // A member of a local object is not moved implicitly; without std::move every record would be
  // copied within the measured time.
  return std::move(handler.tunnels);
}

}  // namespace veltrun::bench
