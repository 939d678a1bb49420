// Test support: minisign key pairs made by the minisign CLI at test time, and
// signatures put together with libsodium, for the cases the CLI will not make.
#pragma once

#include "ostrel/base/base64.hpp"
#include "ostrel/base/fs.hpp"
#include "ostrel/testing/loopback.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::updater::testing {

using ostrel::testing::TempDir;

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read(const std::filesystem::path& path) {
  auto r = fs::read_file(path);
  if (!r) throw std::runtime_error(path.string() + ": " + r.error().message);
  return *r;
}

enum class Form { Prehashed, Legacy };

// A key pair of the minisign CLI, without a password.
struct CliKey {
  TempDir dir;
  std::filesystem::path pub = dir.path / "key.pub";
  std::filesystem::path sec = dir.path / "key.sec";

  CliKey() { ostrel::testing::run_tool("minisign", {"-G", "-W", "-p", pub.string(), "-s", sec.string()}); }

  std::string pub_text() const { return read(pub); }
  // The form the build setting holds: base64 of the key file.
  std::string pub_base64() const { return base64::encode(pub_text()); }

  // The signature file's text for `bytes`, with the trusted comment given.
  std::string sign(std::string_view bytes, const std::string& trusted_comment, Form form = Form::Prehashed) const {
    auto file = dir.path / ("m-" + uuid_v4());
    write_file(file, bytes);
    std::vector<std::string> args{"-S", "-s", sec.string(), "-m", file.string(), "-t", trusted_comment};
    if (form == Form::Legacy) args.push_back("-l");
    ostrel::testing::run_tool("minisign", args);
    return read(file.string() + ".minisig");
  }

  // Whether `minisign -V` accepts the signature text for `bytes`.
  bool cli_accepts(std::string_view bytes, const std::string& signature) const {
    auto file = dir.path / ("v-" + uuid_v4());
    write_file(file, bytes);
    write_file(file.string() + ".minisig", signature);
    try {
      ostrel::testing::run_tool("minisign", {"-V", "-q", "-p", pub.string(), "-m", file.string()});
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }
};

using KeyId = std::array<std::uint8_t, 8>;

inline std::string b64(const void* data, std::size_t n) {
  return base64::encode(std::string_view(static_cast<const char*>(data), n));
}

// The key id and key of a minisign key file.
inline std::string key_line_bytes(std::string_view pub_text) {
  auto line = pub_text.substr(pub_text.find('\n') + 1);
  return *base64::decode(line.substr(0, line.find('\n')));
}

// A signature file made with libsodium, field by field, so that each can be wrong.
struct Forge {
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> content_key{};  // signs the content
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> global_key{};   // signs the global signature
  std::string algorithm = "ED";
  KeyId key_id{};
  std::string trusted_comment = "timestamp:1 version:1.2.0";
  // The trusted comment the global signature covers; empty: `trusted_comment`.
  std::string signed_comment{};

  std::string text(std::string_view content) const {
    std::string signed_bytes(content);
    if (algorithm == "ED") {
      std::array<std::uint8_t, 64> digest{};
      crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                         content.size(), nullptr, 0);
      signed_bytes.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const std::uint8_t*>(signed_bytes.data()),
                         signed_bytes.size(), content_key.data());
    std::string line = algorithm + std::string(reinterpret_cast<const char*>(key_id.data()), key_id.size()) +
                       std::string(reinterpret_cast<const char*>(sig.data()), sig.size());
    std::string global_input = std::string(reinterpret_cast<const char*>(sig.data()), sig.size()) +
                               (signed_comment.empty() ? trusted_comment : signed_comment);
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const std::uint8_t*>(global_input.data()),
                         global_input.size(), global_key.data());
    return "untrusted comment: forged\n" + base64::encode(line) + "\ntrusted comment: " + trusted_comment + "\n" +
           b64(global.data(), global.size()) + "\n";
  }
};

// A key pair made with libsodium, written as a minisign key file.
struct SodiumKey {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  KeyId key_id{};

  SodiumKey() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(key_id.data(), key_id.size());
  }
  std::string pub_text() const {
    std::string line = "Ed" + std::string(reinterpret_cast<const char*>(key_id.data()), key_id.size()) +
                       std::string(reinterpret_cast<const char*>(pk.data()), pk.size());
    return "untrusted comment: minisign public key\n" + base64::encode(line) + "\n";
  }
  Forge forge() const { return Forge{sk, sk, "ED", key_id}; }
};

}  // namespace ostrel::updater::testing
