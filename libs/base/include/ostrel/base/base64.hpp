// Base64 (RFC 4648 section 4, padded) and base64url (section 5, unpadded). Decoding is
// strict: characters outside the alphabet, wrong padding, and bits left over in the
// last character are refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::base64 {

std::string encode(std::string_view bytes);
std::optional<std::string> decode(std::string_view text);

std::string encode_url(std::string_view bytes);
std::optional<std::string> decode_url(std::string_view text);

}  // namespace ostrel::base64
