#pragma once
// The constant tables that the build-time generator writes from config/: the permission
// catalogue, the resolved permission set, the package information and the images. Rows refer to
// runs ("slices") of the string pool and to nodes of the JSON node pool.

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/context.hpp"

namespace brindlewick::config::tables {

struct Slice {
  uint32_t first = 0;
  uint32_t count = 0;
};

inline constexpr uint32_t kNoNode = UINT32_MAX;

// JSON values as a tree: the members of an array or object are a run of nodes.
enum class JsonKind : uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
struct JsonNode {
  JsonKind kind;
  bool boolean;
  int64_t integer;
  uint64_t unsigned_integer;
  double number;
  std::string_view key;   // member name inside an object
  std::string_view text;  // String
  Slice members;          // Array, Object
};

struct DefinitionRow {
  std::string_view identifier;
  Slice commands_allow;  // strings
  Slice commands_deny;   // strings
  uint32_t scope_allow;  // Array node or kNoNode
  uint32_t scope_deny;   // Array node or kNoNode
  bool has_description;
  std::string_view description;
  bool has_platforms;
  Slice platforms;  // strings
  bool has_version;
  uint64_t version;
};

struct GroupRow {
  std::string_view identifier;
  std::string_view description;
  Slice members;  // strings
};

struct ManifestRow {
  std::string_view name;
  bool has_default_group;
  GroupRow default_group;
  Slice definitions;             // definition rows
  Slice groups;                  // group rows
  uint32_t global_scope_schema;  // node or kNoNode
};

struct GrantRow {
  bool local;
  std::string_view remote_url_pattern;
  Slice windows;   // strings
  Slice webviews;  // strings
  bool has_scope_id;
  uint64_t scope_id;
};

struct CommandRow {
  std::string_view key;
  Slice grants;  // grant rows
};

struct CommandScopeRow {
  uint64_t id;
  uint32_t allow;  // Array node
  uint32_t deny;   // Array node
};

struct GlobalScopeRow {
  std::string_view service;
  uint32_t allow;  // Array node
  uint32_t deny;   // Array node
};

struct PackageRow {
  std::string_view name;
  std::string_view version;
  std::string_view authors;
  std::string_view description;
  std::string_view source_package;
};

struct ImageRow {
  uint32_t width;
  uint32_t height;
  std::span<const uint8_t> rgba;
};

struct Tables {
  std::span<const std::string_view> strings;
  std::span<const JsonNode> json;
  std::span<const DefinitionRow> definitions;
  std::span<const GroupRow> groups;
  std::span<const ManifestRow> manifests;  // ascending byte order of the names
  std::span<const GrantRow> grants;
  std::span<const CommandRow> allowed_commands;  // ascending key order
  std::span<const CommandRow> denied_commands;
  std::span<const CommandScopeRow> command_scopes;
  std::span<const GlobalScopeRow> global_scopes;
  bool has_app_manifest;
  PackageRow package;
  ImageRow default_window_icon;
  std::span<const uint8_t> tray_icon_png;
};

// Written by the generator.
const Tables& generated_tables();
shell::Config generated_configuration();

// Helpers over the tables (tables.cpp).
std::span<const std::string_view> strings(const Tables& t, Slice slice);
nlohmann::json json_value(const Tables& t, uint32_t node);

}  // namespace brindlewick::config::tables
