#pragma once
// Where a request goes: the URL as the URL Standard parses it, with its credentials moved out
// of the address into an HTTP Basic authorization header.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/http_client.hpp"

namespace shell::http {

struct RequestTarget {
  std::string address;                       // serialized URL without credentials
  std::optional<std::string> authorization;  // "authorization: Basic ..." header line
};

// Fails with a builder error when `url` is no absolute URL, has no host, or its scheme is
// neither http nor https.
std::variant<RequestTarget, HttpError> make_request_target(std::string_view url);

// The serialization of `url` without user name and password; `url` itself when it does not
// parse.
std::string address_without_credentials(std::string_view url);

std::string base64(std::string_view bytes);

}  // namespace shell::http
