// Signing keys made when a test runs (libgcrypt), with their public halves as JSON Web
// Keys and compact JWS signed by them, for tests that need a tenant's real signatures.
#pragma once

#include "ostrel/base/base64.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/sha256.hpp"

#include <gcrypt.h>

#include <stdexcept>
#include <string>

namespace ostrel::logto::testing {

class SigningKey {
 public:
  enum class Kind { Rsa, P256 };

  SigningKey(Kind kind, std::string kid, int rsa_bits = 2048) : kind_(kind), kid_(std::move(kid)) {
    // Test keys need no locked memory; without it the generator's state stays in memory
    // the leak checker reads, so it is not taken for a leak.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    gcry_sexp_t spec = nullptr;
    if (kind == Kind::Rsa) gcry_sexp_build(&spec, nullptr, "(genkey (rsa (nbits %d)))", rsa_bits);
    else gcry_sexp_build(&spec, nullptr, "(genkey (ecc (curve \"NIST P-256\")))");
    gcry_sexp_t pair = nullptr;
    if (gcry_pk_genkey(&pair, spec) != 0) throw std::runtime_error("key generation failed");
    gcry_sexp_release(spec);
    private_ = gcry_sexp_find_token(pair, "private-key", 0);
    gcry_sexp_release(pair);
  }
  ~SigningKey() { gcry_sexp_release(private_); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  const std::string& kid() const { return kid_; }
  std::string alg() const { return kind_ == Kind::Rsa ? "RS256" : "ES256"; }

  json::Value jwk() const {
    if (kind_ == Kind::Rsa)
      return {{"kty", "RSA"},
              {"kid", kid_},
              {"use", "sig"},
              {"alg", "RS256"},
              {"n", base64::encode_url(param("n"))},
              {"e", base64::encode_url(param("e"))}};
    auto q = param("q");  // 0x04, x, y
    return {{"kty", "EC"},
            {"kid", kid_},
            {"crv", "P-256"},
            {"x", base64::encode_url(q.substr(1, 32))},
            {"y", base64::encode_url(q.substr(33, 32))}};
  }

  // header.payload.signature, the header naming this key unless `kid` says otherwise.
  std::string sign(const json::Value& payload, std::optional<std::string> kid = std::nullopt) const {
    json::Value header = {{"alg", alg()}, {"kid", kid.value_or(kid_)}};
    auto input = base64::encode_url(header.dump()) + "." + base64::encode_url(payload.dump());
    return input + "." + base64::encode_url(signature_of(input));
  }

 private:
  std::string param(const char* name) const {
    gcry_sexp_t token = gcry_sexp_find_token(private_, name, 0);
    std::size_t length = 0;
    const char* data = gcry_sexp_nth_data(token, 1, &length);
    std::string bytes(data, length);
    gcry_sexp_release(token);
    if (kind_ == Kind::Rsa && bytes.size() > 1 && bytes[0] == '\0') bytes.erase(0, 1);
    return bytes;
  }
  static std::string fixed(gcry_sexp_t sig, const char* name, std::size_t size) {
    gcry_sexp_t token = gcry_sexp_find_token(sig, name, 0);
    gcry_mpi_t mpi = gcry_sexp_nth_mpi(token, 1, GCRYMPI_FMT_USG);
    std::string out(size, '\0');
    std::size_t written = 0;
    gcry_mpi_print(GCRYMPI_FMT_USG, reinterpret_cast<unsigned char*>(out.data()), size, &written, mpi);
    out = std::string(size - written, '\0') + out.substr(0, written);
    gcry_mpi_release(mpi);
    gcry_sexp_release(token);
    return out;
  }
  std::string signature_of(const std::string& input) const {
    auto digest = sha256::of(input);
    gcry_sexp_t data = nullptr;
    gcry_sexp_build(&data, nullptr,
                    kind_ == Kind::Rsa ? "(data (flags pkcs1) (hash sha256 %b))" : "(data (flags raw) (value %b))",
                    static_cast<int>(digest.size()), digest.data());
    gcry_sexp_t sig = nullptr;
    if (gcry_pk_sign(&sig, data, private_) != 0) throw std::runtime_error("signing failed");
    gcry_sexp_release(data);
    auto out = kind_ == Kind::Rsa ? fixed(sig, "s", param("n").size()) : fixed(sig, "r", 32) + fixed(sig, "s", 32);
    gcry_sexp_release(sig);
    return out;
  }

  Kind kind_;
  std::string kid_;
  gcry_sexp_t private_ = nullptr;
};

// The keys of the stand-in tenant, made once per test program.
inline const SigningKey& rsa_key() {
  static const SigningKey key(SigningKey::Kind::Rsa, "rsa-1");
  return key;
}
inline const SigningKey& ec_key() {
  static const SigningKey key(SigningKey::Kind::P256, "ec-1");
  return key;
}

}  // namespace ostrel::logto::testing
