// Checks of public-key signatures over SHA-256 (libgcrypt's): RSA PKCS #1 v1.5 and
// ECDSA on P-256. Keys and signatures are unsigned big-endian bytes; a key or signature
// of the wrong form is simply no valid signature.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel::signature {

// Shorter RSA moduli are refused as keys.
inline constexpr std::size_t kMinRsaModulusBits = 2048;

bool verify_rsa_sha256(std::string_view modulus, std::string_view exponent, std::string_view message,
                       std::string_view signature);

// The point (x, y) and the signature as r then s, each exactly 32 bytes.
bool verify_p256_sha256(std::string_view x, std::string_view y, std::string_view message, std::string_view signature);

}  // namespace ostrel::signature
