#include "ostrel/base/base64.hpp"

#include <sodium.h>

namespace ostrel::base64 {
namespace {

std::string encode_with(std::string_view bytes, int variant) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// libsodium refuses characters outside the alphabet, wrong padding for the variant and
// bits left over in the last character; with no end pointer it also refuses anything
// after the encoded text.
std::optional<std::string> decode_with(std::string_view text, int variant) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, variant) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, sodium_base64_VARIANT_ORIGINAL); }

std::optional<std::string> decode(std::string_view text) { return decode_with(text, sodium_base64_VARIANT_ORIGINAL); }

std::string encode_url(std::string_view bytes) { return encode_with(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING); }

std::optional<std::string> decode_url(std::string_view text) {
  return decode_with(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace ostrel::base64
