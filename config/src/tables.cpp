#include "tables.hpp"

namespace brindlewick::config::tables {

std::span<const std::string_view> strings(const Tables& t, Slice slice) {
  return t.strings.subspan(slice.first, slice.count);
}

nlohmann::json json_value(const Tables& t, uint32_t index) {
  const JsonNode& node = t.json[index];
  switch (node.kind) {
    case JsonKind::Null: return nullptr;
    case JsonKind::Boolean: return node.boolean;
    case JsonKind::Integer: return node.integer;
    case JsonKind::Unsigned: return node.unsigned_integer;
    case JsonKind::Float: return node.number;
    case JsonKind::String: return std::string(node.text);
    case JsonKind::Array: {
      nlohmann::json array = nlohmann::json::array();
      for (uint32_t i = 0; i < node.members.count; ++i) array.push_back(json_value(t, node.members.first + i));
      return array;
    }
    case JsonKind::Object: {
      nlohmann::json object = nlohmann::json::object();
      for (uint32_t i = 0; i < node.members.count; ++i) {
        const uint32_t member = node.members.first + i;
        object[std::string(t.json[member].key)] = json_value(t, member);
      }
      return object;
    }
  }
  return nullptr;
}

}  // namespace brindlewick::config::tables
