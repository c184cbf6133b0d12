// Bridge envelope reader: any call text a page can send is read without a crash, within
// the depth limit, and agrees with a strict JSON parser on what the call says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/wire.hpp"

namespace wire = corvella::bridge::wire;

namespace {

// Deepest nesting of a text that is known to be valid JSON.
std::size_t depth_of(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string call(reinterpret_cast<const char*>(data), size);
  const wire::Message m = wire::read_message("https://app.corvella.app/x\n" + call);
  check(m.fault != wire::Fault::TooLarge);
  // Whatever was read, the reply built from it is JSON carrying the same id. An id such
  // as 4e716 is valid JSON that nlohmann cannot hold; the reply then carries it verbatim.
  const std::string reply_text = wire::reply_text(m.id, corvella::platform::IpcReply::reject("x"));
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(reply_text);
    check(reply.is_object() && reply.contains("id"));
  } catch (const nlohmann::json::out_of_range&) {
    check(reply_text.starts_with("{\"id\":" + m.id + ","));
  } catch (const nlohmann::json::exception&) {
    check(false);
  }

  // As a batch: any text is read without a crash, and a call that reads cleanly alone
  // reads the same twice over inside a batch.
  for (const auto& element : wire::read_batch("https://app.corvella.app/x\n" + call))
    check(element.fault != wire::Fault::None || element.call.origin_url == "https://app.corvella.app/x");
  if (m.fault == wire::Fault::None) {
    const auto batch = wire::read_batch("https://app.corvella.app/x\n[" + call + "," + call + "]");
    check(batch.size() == 2);
    for (const auto& element : batch)
      check(element.fault == wire::Fault::None && element.id == m.id && element.call.command == m.call.command &&
            element.call.args_json == m.call.args_json && element.call.invoke_key == m.call.invoke_key);
  }

  // The same text through nlohmann, where it reads the same: nlohmann skips a leading
  // byte-order mark and stops at a NUL byte as at the end of the text; the wire does
  // neither.
  if (call.starts_with("\xEF\xBB\xBF") || call.find('\0') != std::string::npos) return 0;
  nlohmann::json doc;
  bool parsed = false, overflow = false;
  try {
    doc = nlohmann::json::parse(call);
    parsed = true;
  } catch (const nlohmann::json::out_of_range&) {
    overflow = true;  // e.g. 1e400: valid JSON that nlohmann cannot hold
  } catch (const nlohmann::json::exception&) {
  }
  const std::size_t depth = parsed ? depth_of(call) : 0;
  const bool usable = parsed && doc.is_object() && doc.contains("key") && doc["key"].is_string() &&
                      doc.contains("cmd") && doc["cmd"].is_string();

  switch (m.fault) {
    case wire::Fault::None: {
      check(parsed || overflow);
      if (!parsed) break;
      check(usable && depth <= wire::kMaxDepth);
      check(m.call.invoke_key == doc["key"].get<std::string>());
      check(m.call.command == doc["cmd"].get<std::string>());
      check(nlohmann::json::parse(m.call.args_json) == doc.value("args", nlohmann::json::object()));
      check(nlohmann::json::parse(m.id) == doc.value("id", nlohmann::json()));
      check(reply["id"] == doc.value("id", nlohmann::json()));
      break;
    }
    case wire::Fault::TooDeep: check(!parsed || depth > wire::kMaxDepth); break;
    case wire::Fault::Malformed: check(!usable || depth > wire::kMaxDepth); break;
    case wire::Fault::TooLarge: break;
  }
  return 0;
}
