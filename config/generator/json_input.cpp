#include "json_input.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace config_gen {
namespace {

const char* kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    default: return "an unsupported value";
  }
}

// JSON pointer escaping of one member name.
std::string escape(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

}  // namespace

Json read_json_file(const std::filesystem::path& path, const std::string& display_name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(display_name, "cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  try {
    return Json::parse(text.str());
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 3, column 5: ..." -> from "parse error".
    if (const size_t at = what.find("parse error"); at != std::string::npos) what = what.substr(at);
    throw InputError(display_name, "not valid JSON: " + what);
  }
}

void Node::fail(const std::string& problem) const { throw InputError(file_, where() + ": " + problem); }

void Node::expect(bool ok, const char* what) const {
  if (!ok) fail(std::string("expected ") + what + ", found " + kind_name(*value_));
}

void Node::only_keys(std::initializer_list<std::string_view> allowed) const {
  expect(value_->is_object(), "an object");
  for (const auto& [key, _] : value_->items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      fail("unknown member \"" + key + "\"");
    }
  }
}

Node Node::at(std::string_view key) const {
  auto found = find(key);
  if (!found) fail("missing member \"" + std::string(key) + "\"");
  return *found;
}

std::optional<Node> Node::find(std::string_view key) const {
  expect(value_->is_object(), "an object");
  const auto it = value_->find(std::string(key));
  if (it == value_->end()) return std::nullopt;
  return Node(*it, file_, pointer_ + "/" + escape(key));
}

std::vector<std::pair<std::string, Node>> Node::members() const {
  expect(value_->is_object(), "an object");
  std::vector<std::pair<std::string, Node>> out;
  for (const auto& [key, value] : value_->items()) out.emplace_back(key, Node(value, file_, pointer_ + "/" + escape(key)));
  return out;
}

std::string Node::string() const {
  expect(value_->is_string(), "a string");
  return value_->get<std::string>();
}

std::optional<std::string> Node::nullable_string() const {
  if (value_->is_null()) return std::nullopt;
  return string();
}

bool Node::boolean() const {
  expect(value_->is_boolean(), "a boolean");
  return value_->get<bool>();
}

double Node::number() const {
  expect(value_->is_number(), "a number");
  return value_->get<double>();
}

uint64_t Node::unsigned_number() const {
  expect(value_->is_number_unsigned() || (value_->is_number_integer() && value_->get<int64_t>() >= 0),
         "a whole number of zero or more");
  return value_->get<uint64_t>();
}

std::vector<Node> Node::array() const {
  expect(value_->is_array(), "a list");
  std::vector<Node> out;
  size_t i = 0;
  for (const auto& v : *value_) out.emplace_back(v, file_, pointer_ + "/" + std::to_string(i++));
  return out;
}

std::vector<std::string> Node::strings() const {
  std::vector<std::string> out;
  for (const Node& n : array()) out.push_back(n.string());
  return out;
}

}  // namespace config_gen
