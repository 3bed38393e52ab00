#include <limits>
#include <variant>

#include "services/common/page_args.hpp"
#include "shell/app.hpp"
#include "shell/resources.hpp"
#include "shell/services/image.hpp"

namespace shell {

namespace {

using page_args::Args;
using nlohmann::json;

// A byte list given as a JSON array of whole numbers from 0 to 255.
Result<std::vector<uint8_t>> read_bytes(const Invoke& call, std::string_view key) {
  if (const auto* raw = std::get_if<std::vector<uint8_t>>(&call.body)) return *raw;
  Args args(call);
  const auto* body = std::get_if<json>(&call.body);
  const json* member = nullptr;
  if (body && body->is_object() && body->contains(key) && !body->at(key).is_null()) member = &body->at(key);
  if (!member) {
    return args.invalid(key, "command " + call.command + " missing required key " + std::string(key));
  }
  if (!member->is_array()) return args.invalid(key, page_args::wrong_type(*member, "a sequence of bytes"));
  std::vector<uint8_t> out;
  out.reserve(member->size());
  for (const auto& b : *member) {
    if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255) {
      return args.invalid(key, page_args::wrong_type(b, "a byte (a whole number from 0 to 255)"));
    }
    out.push_back(uint8_t(b.get<int64_t>()));
  }
  return out;
}

Result<uint32_t> read_dimension(const Args& args, std::string_view key) {
  auto value = args.number(key);
  if (!value) return std::move(value).take_error();
  if (!(*value >= 1 && *value <= double(std::numeric_limits<uint32_t>::max())) || *value != double(uint64_t(*value))) {
    return args.invalid(key, "expected a whole number of pixels, at least 1");
  }
  return uint32_t(*value);
}

Result<Image> new_image(const Invoke& call) {
  Args args(call);
  auto rgba = read_bytes(call, "rgba");
  if (!rgba) return std::move(rgba).take_error();
  auto width = read_dimension(args, "width");
  if (!width) return std::move(width).take_error();
  auto height = read_dimension(args, "height");
  if (!height) return std::move(height).take_error();
  const uint64_t pixels = uint64_t(*width) * uint64_t(*height);
  if (pixels > kMaxImagePixels) {
    return make_error("image too large: " + std::to_string(*width) + " x " + std::to_string(*height) +
                      " pixels is more than " + std::to_string(kMaxImagePixels) + " pixels");
  }
  if (rgba->size() != pixels * 4) {
    return make_error("the RGBA data has " + std::to_string(rgba->size()) + " bytes, but a " + std::to_string(*width) +
                      " x " + std::to_string(*height) + " image needs " + std::to_string(pixels * 4));
  }
  return Image{*width, *height, std::move(*rgba)};
}

Result<Image> make_image(const Invoke& call) {
  if (call.command == "new") return new_image(call);
  if (call.command == "from_bytes") {
    auto bytes = read_bytes(call, "bytes");
    if (!bytes) return std::move(bytes).take_error();
    return decode_image(*bytes);
  }
  auto path = Args(call).string("path");
  if (!path) return std::move(path).take_error();
  return load_image_file(*path);
}

}  // namespace

bool ImageService::handle(App& app, Invoke& call) {
  const std::string& command = call.command;
  if (command == "new" || command == "from_bytes" || command == "from_path") {
    auto image = make_image(call);
    if (!image) return call.resolver.reject(image.error()), true;
    const ResourceId rid = resources(app).add(call.webview_label, std::make_shared<Image>(std::move(*image)), kKind);
    call.resolver.resolve(rid);
    return true;
  }
  if (command != "rgba" && command != "size") return false;
  static const json none;
  const auto* body = std::get_if<json>(&call.body);
  auto rid = read_resource_id(body ? *body : none, command);
  if (!rid) return call.resolver.reject(rid.error()), true;
  auto image = resources(app).get<Image>(call.webview_label, *rid, kKind);
  if (!image) return call.resolver.reject(image.error()), true;
  const Image& held = **image;
  if (command == "size") {
    call.resolver.resolve(json{{"width", held.width}, {"height", held.height}});
  } else {
    call.resolver.resolve(json(held.rgba));  // an array of numbers
  }
  return true;
}

}  // namespace shell
