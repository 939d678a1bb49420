/*
 * Parses minisign public keys and signatures and checks them with libsodium against a message in
 * memory or an open file. Both verify functions first make the library ready and compare key IDs.
 * They then check the Ed25519 signature over the content, or over its 64-byte BLAKE2b hash for the
 * prehashed algorithm, and last the global signature over that signature plus the trusted comment.
 * The comment proves nothing until one of them has succeeded, so a has_word result should be
 * relied on only after that.
 */
#include "ostrel/updater/minisign.hpp"

#include "ostrel/base/ascii.hpp"
#include "ostrel/base/base64.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel::updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kReadPiece = 1u << 20;

std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, hence `>=
// 0`. The static runs it once even with several threads, and a failure is remembered for the life
// of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a file: LF-separated, a CR before the LF dropped, the final LF optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A line of standard base64 that must decode to exactly `size` bytes.
std::optional<std::string> decode_line(std::string_view line, std::size_t size) {
  auto bytes = base64::decode(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// N comes from the destination and the length of `bytes` is not checked, so the caller must have
// made sure of it, as decode_line does for the 64-byte global signature.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

Result<void> check_ed25519(const std::array<std::uint8_t, 64>& sig, std::span<const std::uint8_t> message,
                           const PublicKey& key) {
  // An empty span may carry a null pointer; the dummy byte gives libsodium a valid address while
  // the length stays 0.
  static const std::uint8_t empty = 0;
  const std::uint8_t* data = message.empty() ? &empty : message.data();
  if (crypto_sign_verify_detached(sig.data(), data, message.size(), key.key.data()) != 0)
    return std::unexpected(Error{});
  return {};
}

// Unkeyed BLAKE2b with a 64-byte result, fed in pieces so that a large file need not be in memory
// at once. finish() ends the state, so one object serves one message.
class Blake2b {
 public:
  Blake2b() { crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX); }
  void update(std::span<const std::uint8_t> bytes) { crypto_generichash_update(&state_, bytes.data(), bytes.size()); }
  std::array<std::uint8_t, 64> finish() {
    std::array<std::uint8_t, 64> out{};
    crypto_generichash_final(&state_, out.data(), out.size());
    return out;
  }

 private:
  crypto_generichash_state state_{};
};
static_assert(crypto_generichash_BYTES_MAX == 64);

// Before any signature: a signature by another key is refused by name, not only by its
// failing check.
Result<void> check_key_id(const PublicKey& key, const Signature& signature) {
  if (signature.key_id != key.key_id) return fail("签名的密钥 ID 与更新公钥不符");
  return {};
}

// The signature over the content (or its hash), then the global signature, which
// vouches for the trusted comment.
Result<void> check_signed(const PublicKey& key, const Signature& signature,
                          std::span<const std::uint8_t> signed_bytes) {
  if (!check_ed25519(signature.signature, signed_bytes, key)) return fail("签名验证失败:安装包与签名不符");
  // The global signature covers the 64 raw signature bytes followed directly by the comment text
  // without its prefix: a 20-character ASCII comment makes an 84-byte message. This ties the
  // comment to this one signature.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!check_ed25519(signature.global_signature, global, key)) return fail("签名验证失败:可信注释与签名不符");
  return {};
}

}  // namespace

Result<PublicKey> PublicKey::parse(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() != 2) return fail("公钥格式无效:应为注释行和密钥行两行");
  if (!lines[0].starts_with(kUntrusted)) return fail("公钥格式无效:第一行不是 untrusted comment");
  // 42 bytes are 2 for the algorithm, 8 for the key ID from offset 2 and 32 for the key from
  // offset 10.
  auto bytes = decode_line(lines[1], 42);
  if (!bytes) return fail("公钥格式无效:密钥行不是 42 字节的 base64");
  if (bytes->substr(0, 2) != "Ed") return fail("公钥格式无效:不支持的签名算法");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

// Here the whole two-line key file is wrapped in base64 once more, so the key line ends up being
// decoded twice.
Result<PublicKey> PublicKey::from_base64(std::string_view text) {
  auto file = base64::decode(ascii::trim(text));
  if (!file) return fail("公钥格式无效:不是 base64 文本");
  return parse(*file);
}

Result<Signature> Signature::parse(std::string_view text_or_base64) {
  std::string_view trimmed = ascii::trim(text_or_base64);
  // Declared outside the branch because `trimmed`, and later `lines`, are views into its text.
  std::optional<std::string> decoded;
  if (!trimmed.starts_with(kUntrusted)) {
    decoded = base64::decode(trimmed);
    if (!decoded) return fail("签名格式无效:既不是 minisign 签名文本,也不是它的 base64");
    trimmed = *decoded;
  }
  auto lines = lines_of(trimmed);
  if (lines.size() != 4) return fail("签名格式无效:应为四行");
  if (!lines[0].starts_with(kUntrusted)) return fail("签名格式无效:第一行不是 untrusted comment");
  // 74 bytes are 2 for the algorithm, 8 for the key ID and 64 for the signature.
  auto sig = decode_line(lines[1], 74);
  if (!sig) return fail("签名格式无效:签名行不是 74 字节的 base64");
  if (!lines[2].starts_with(kTrusted)) return fail("签名格式无效:第三行不是 trusted comment");
  auto global = decode_line(lines[3], 64);
  if (!global) return fail("签名格式无效:全局签名行不是 64 字节的 base64");

  Signature s;
  // Only the case of the second letter differs: "ED" signs the hash, "Ed" the content itself.
  std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg == "ED") s.algorithm = Algorithm::Prehashed;
  else if (alg == "Ed") s.algorithm = Algorithm::Legacy;
  else return fail("签名格式无效:不支持的签名算法");
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_to(s.global_signature, *global);
  return s;
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message) {
  if (!sodium_ready()) return fail("无法初始化 libsodium");
  if (auto r = check_key_id(key, signature); !r) return r;
  if (signature.algorithm == Algorithm::Legacy) return check_signed(key, signature, message);
  Blake2b hash;
  hash.update(message);
  auto digest = hash.finish();
  return check_signed(key, signature, digest);
}

Result<void> verify_fd(const PublicKey& key, const Signature& signature, int fd) {
  if (!sodium_ready()) return fail("无法初始化 libsodium");
  if (auto r = check_key_id(key, signature); !r) return r;
  auto io_failure = [](int err) { return fail(std::string("读取安装包失败: ") + std::strerror(err)); };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return io_failure(errno);
  const auto size = static_cast<std::size_t>(st.st_size);

  if (signature.algorithm == Algorithm::Prehashed) {
    Blake2b hash;
    std::vector<std::uint8_t> buffer(kReadPiece);
    std::size_t at = 0;
    for (;;) {
      // Reading by explicit offset ignores and preserves the descriptor's position, so the same
      // open file can be verified and then copied. Short reads are fine, as `at` advances by what
      // arrived.
      ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return io_failure(errno);
      if (got == 0) break;
      hash.update({buffer.data(), static_cast<std::size_t>(got)});
      at += static_cast<std::size_t>(got);
    }
    auto digest = hash.finish();
    return check_signed(key, signature, digest);
  }

  // mmap rejects a length of zero, so an empty file is checked as an empty message instead.
  if (size == 0) return check_signed(key, signature, {});
  // The legacy check needs the whole content as one contiguous block, which the mapping provides
  // without a heap copy.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return io_failure(errno);
  ::madvise(map, size, MADV_SEQUENTIAL);
  auto r = check_signed(key, signature, {static_cast<const std::uint8_t*>(map), size});
  ::munmap(map, size);
  return r;
}

// Matches whole words between spaces or tabs, case-sensitively: in "version:1.2.0 linux", the word
// "version:1.2" is not found. An empty comment contains no word.
bool has_word(std::string_view trusted_comment, std::string_view word) {
  while (!trusted_comment.empty()) {
    auto end = trusted_comment.find_first_of(" \t");
    if (trusted_comment.substr(0, end) == word) return true;
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace ostrel::updater::minisign
