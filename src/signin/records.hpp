#pragma once
// The records of a token exchange: the request body sent to the backend, the reply read from
// it, and the report of a finished sign-in handed to the pages.

#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace brindlewick::signin {

// Body of one token exchange; written only.
struct TokenExchangeRequest {
  std::string code;
  std::string state;
  std::string redirect_uri;
  std::string grant_type;
};

// What the backend's reply gives; read only. A member that is null counts as absent.
struct TokenResponse {
  std::optional<std::string> sign_in_token;
  std::optional<std::string> error;
};

// A finished sign-in, as the pages receive it; written only.
struct TokenData {
  std::string sign_in_token;
};

// Compact JSON texts: fields in declaration order, no whitespace outside strings.
std::string to_json(const TokenExchangeRequest& request);
std::string to_json(const TokenData& data);

// Appends `text` as a JSON string: quotation marks around it, and only the escapes that JSON
// requires ("\"", "\\", "\b", "\t", "\n", "\f", "\r", "\u00xx" for other control characters).
void append_json_string(std::string& out, std::string_view text);

// Reads a reply body in one pass: an object with the members "sign_in_token" and "error"
// (each null or a string; other members are passed over whatever their depth), or an array
// of exactly those two values. The error text describes the first fault found.
shell::Result<TokenResponse> read_token_response(std::string_view body);

}  // namespace brindlewick::signin
