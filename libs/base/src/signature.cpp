/*
 * Checks RSA and P-256 signatures over the SHA-256 of a message with libgcrypt. Raw byte strings
 * become integers, these are built into S-expressions for signature, data and key, and
 * gcry_pk_verify decides. A conversion that fails leaves a null owner, which ends in false, so
 * callers cannot tell malformed input from a wrong signature.
 */
#include "ostrel/base/signature.hpp"

#include "gcrypt_init.hpp"
#include "ostrel/base/sha256.hpp"

#include <gcrypt.h>

#include <memory>
#include <string>

namespace ostrel::signature {
namespace {

constexpr std::size_t kP256Bytes = 32;

struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;

struct MpiFree {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiFree>;

// Reads the bytes as an unsigned big-endian number, so a first byte of 0x80 or more does not make
// it negative.
Mpi unsigned_mpi(std::string_view bytes) {
  gcry_mpi_t m = nullptr;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr) != 0) return nullptr;
  return Mpi(m);
}

template <class... Args>
Sexp build(const char* format, Args... args) {
  gcry_sexp_t s = nullptr;
  if (gcry_sexp_build(&s, nullptr, format, args...) != 0) return nullptr;
  return Sexp(s);
}

bool verified(const Sexp& signature, const Sexp& data, const Sexp& key) {
  return signature && data && key && gcry_pk_verify(signature.get(), data.get(), key.get()) == 0;
}

std::string_view digest_bytes(const sha256::Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace

bool verify_rsa_sha256(std::string_view modulus, std::string_view exponent, std::string_view message,
                       std::string_view signature) {
  detail::init_gcrypt_once();
  auto n = unsigned_mpi(modulus);
  auto e = unsigned_mpi(exponent);
  auto s = unsigned_mpi(signature);
  // The size is taken from the number and not from the byte count, so leading zero bytes cannot
  // lift a short modulus over the minimum.
  if (!n || !e || !s || gcry_mpi_get_nbits(n.get()) < kMinRsaModulusBits) return false;
  const auto digest = sha256::of(message);
  // Only a view into digest, which therefore has to stay a named local until the check is done.
  const auto hash = digest_bytes(digest);
  return verified(build("(sig-val (rsa (s %m)))", s.get()),
                  build("(data (flags pkcs1) (hash sha256 %b))", static_cast<int>(hash.size()), hash.data()),
                  build("(public-key (rsa (n %m) (e %m)))", n.get(), e.get()));
}

bool verify_p256_sha256(std::string_view x, std::string_view y, std::string_view message, std::string_view signature) {
  // The signature is r followed by s, 32 bytes each, without DER framing.
  if (x.size() != kP256Bytes || y.size() != kP256Bytes || signature.size() != 2 * kP256Bytes) return false;
  detail::init_gcrypt_once();
  // Uncompressed point form: the byte 4, then both coordinates, 65 bytes in all.
  const std::string point = "\x04" + std::string(x) + std::string(y);
  auto r = unsigned_mpi(signature.substr(0, kP256Bytes));
  auto s = unsigned_mpi(signature.substr(kP256Bytes));
  if (!r || !s) return false;
  const auto digest = sha256::of(message);
  const auto hash = digest_bytes(digest);
  return verified(
      build("(sig-val (ecdsa (r %m) (s %m)))", r.get(), s.get()),
      build("(data (flags raw) (value %b))", static_cast<int>(hash.size()), hash.data()),
      build("(public-key (ecc (curve \"NIST P-256\") (q %b)))", static_cast<int>(point.size()), point.data()));
}

}  // namespace ostrel::signature
