#pragma once
// Strict reading of the configuration files: every problem names the file and the place in it.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace config_gen {

using Json = nlohmann::ordered_json;

// A problem in one input; the message reads "<file>: <problem>".
class InputError : public std::runtime_error {
 public:
  InputError(const std::string& file, const std::string& problem) : std::runtime_error(file + ": " + problem) {}
};

// Reads and parses a JSON file; `display_name` is how messages name it.
Json read_json_file(const std::filesystem::path& path, const std::string& display_name);

// One value of an input file with its JSON pointer, for messages.
class Node {
 public:
  Node(const Json& value, std::string file, std::string pointer = "")
      : value_(&value), file_(std::move(file)), pointer_(std::move(pointer)) {}

  const Json& json() const { return *value_; }
  const std::string& file() const { return file_; }
  std::string where() const { return pointer_.empty() ? "top level" : pointer_; }
  const std::string& pointer() const { return pointer_; }
  [[noreturn]] void fail(const std::string& problem) const;

  // Objects.
  void only_keys(std::initializer_list<std::string_view> allowed) const;
  Node at(std::string_view key) const;  // required member
  std::optional<Node> find(std::string_view key) const;
  std::vector<std::pair<std::string, Node>> members() const;

  // Values.
  bool is_null() const { return value_->is_null(); }
  std::string string() const;
  std::optional<std::string> nullable_string() const;
  bool boolean() const;
  double number() const;
  uint64_t unsigned_number() const;
  std::vector<Node> array() const;
  std::vector<std::string> strings() const;

 private:
  void expect(bool ok, const char* what) const;
  const Json* value_;
  std::string file_;
  std::string pointer_;
};

}  // namespace config_gen
