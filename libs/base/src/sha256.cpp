#include "ostrel/base/sha256.hpp"

#include "gcrypt_init.hpp"

#include <fcntl.h>
#include <gcrypt.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ostrel::detail {

// libgcrypt is WebKit's too, so the client loads it anyway (libcrypto it would load only
// for this). Its version check comes before any other call; done as its manual asks of a
// library, which leaves the rest of the set-up to whoever may have made it.
void init_gcrypt_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) gcry_check_version(nullptr);
  });
}

}  // namespace ostrel::detail

namespace ostrel::sha256 {

using detail::init_gcrypt_once;

struct Hasher::Impl {
  gcry_md_hd_t md = nullptr;
  ~Impl() { gcry_md_close(md); }
};

Hasher::Hasher() : impl_(std::make_unique<Impl>()) {
  init_gcrypt_once();
  if (gcry_md_open(&impl_->md, GCRY_MD_SHA256, 0) != 0) throw std::runtime_error("SHA-256 is not available");
}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::string_view bytes) { gcry_md_write(impl_->md, bytes.data(), bytes.size()); }

Digest Hasher::finish() {
  Digest d{};
  const unsigned char* value = gcry_md_read(impl_->md, GCRY_MD_SHA256);
  std::copy_n(value, d.size(), d.begin());
  return d;
}

Digest of(std::string_view bytes) {
  Hasher h;
  h.update(bytes);
  return h.finish();
}

IoResult<Digest> of_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  Hasher h;
  std::vector<char> buffer(64 << 10);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(e));
    }
    if (n == 0) break;
    h.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return h.finish();
}

std::string hex(const Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (auto b : digest) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

}  // namespace ostrel::sha256
