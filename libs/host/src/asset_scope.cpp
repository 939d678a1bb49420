/*
 * Decides which local files may be served, opens them, and decodes the path and byte range of a
 * request. Each pattern is split once into a fixed folder and wildcard components. A requested
 * path is made canonical, compared with each pattern's canonical folder, and its remaining
 * components are matched against the wildcards. Opening then works on that canonical path and
 * checks the descriptor itself, because the file system can change between the steps. The opened
 * asset owns its descriptor until it is released.
 */
#include "ostrel/host/asset_scope.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/host/access.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

namespace ostrel::host {
namespace {

namespace stdfs = std::filesystem;

bool has_wildcard(const std::string& component) { return component.find_first_of("*?") != std::string::npos; }

// Whether path components [0, n) match the pattern components: "**" takes any number
// of components, other components match one each with "*" and "?" inside it.
bool components_match(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
  // reach[j]: the pattern prefix so far matches the first j path components.
  std::vector<char> reach(path.size() + 1, 0);
  // An empty pattern matches zero components, which is where every match starts.
  reach[0] = 1;
  for (const auto& p : pattern) {
    std::vector<char> next(path.size() + 1, 0);
    for (std::size_t j = 0; j <= path.size(); ++j) {
      if (!reach[j]) continue;
      if (p == "**") {
        // Starting at k = j lets "**" take no component at all. Pattern **, *.wav on path a,
        // b.wav: after "**" reach is 1,1,1; after "*.wav" only reach[2] is set, so the path
        // matches.
        for (std::size_t k = j; k <= path.size(); ++k) next[k] = 1;
      } else if (j < path.size() && glob_match(p, path[j])) {
        next[j + 1] = 1;
      }
    }
    reach = std::move(next);
  }
  // The pattern has to use up the whole path; matching only its first components is not enough.
  return reach[path.size()];
}

}  // namespace

AssetScope::AssetScope(const std::vector<std::string>& patterns, const std::filesystem::path& app_data) {
  constexpr std::string_view kAppData = "$APPDATA";
  for (std::string text : patterns) {
    if (text.starts_with(kAppData)) text = app_data.string() + text.substr(kAppData.size());
    Pattern pattern;
    for (const auto& part : stdfs::path(text)) {
      const std::string component = part.string();
      if (pattern.matched.empty() && !has_wildcard(component)) pattern.fixed /= part;
      else pattern.matched.push_back(component);
    }
    patterns_.push_back(std::move(pattern));
  }
}

// Returns the canonical path, with links and ".." already resolved, so /rec/../other/x is judged
// as /other/x. Callers should go on with this path, not the requested one.
std::expected<std::filesystem::path, AssetRefusal> AssetScope::resolve(const std::filesystem::path& requested) const {
  using Cause = AssetRefusal::Cause;
  const auto refused = [](Cause cause, std::string text) {
    return std::unexpected(AssetRefusal{cause, std::move(text)});
  };
  // Checked first because canonical would resolve a relative path against the working directory of
  // the process.
  if (!requested.is_absolute()) return refused(Cause::BadPath, "asset path is not absolute: " + requested.string());
  std::error_code ec;
  auto file = stdfs::canonical(requested, ec);
  // The second error arises when a file stands where a folder is needed, as in /a/b.wav/c; that is
  // a missing asset too.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
    return refused(Cause::Missing, "no asset at that path");
  if (ec) return refused(Cause::Unreadable, "asset path cannot be resolved: " + ec.message());
  if (!stdfs::is_regular_file(file, ec)) return refused(Cause::NotAFile, "asset path is not a file");
  for (const auto& pattern : patterns_) {
    // Resolved on every call, since the folder may be a link or may be created after the scope was
    // built. A folder that does not exist yet skips just this pattern.
    auto fixed = stdfs::canonical(pattern.fixed, ec);
    if (ec) continue;
    auto f = file.begin();
    bool prefix = true;
    // Compares whole components, not text: the folder /a/rec does not admit /a/recordings/x.wav.
    for (const auto& part : fixed) {
      if (f == file.end() || *f != part) {
        prefix = false;
        break;
      }
      ++f;
    }
    if (!prefix) continue;
    std::vector<std::string> rest;
    for (; f != file.end(); ++f) rest.push_back(f->string());
    // rest is empty when the file is the fixed path itself; the wildcard part needs at least one
    // component to match.
    if (!rest.empty() && components_match(pattern.matched, rest)) return file;
  }
  return refused(Cause::Outside, "asset path is outside the allowed folders");
}

std::expected<OpenedAsset, AssetRefusal> AssetScope::open(const std::filesystem::path& requested) const {
  using Cause = AssetRefusal::Cause;
  auto file = resolve(requested);
  if (!file) return std::unexpected(file.error());
  auto fd = fs::open_no_follow(*file);
  if (!fd) {
    const int err = fd.error().code;
    // The canonical path held no links and its parents were folders, so either error means the
    // path changed after resolve().
    if (err == ELOOP || err == ENOTDIR)
      return std::unexpected(AssetRefusal{Cause::Outside, "a link took the asset's place"});
    if (err == ENOENT) return std::unexpected(AssetRefusal{Cause::Missing, "no asset at that path"});
    return std::unexpected(AssetRefusal{Cause::Unreadable, "asset cannot be opened: " + fd.error().message});
  }
  // Wrapped at once, with a size of 0 for now, so that the error returns below close the
  // descriptor.
  OpenedAsset opened(*fd, *file, 0);
  struct stat st {};
  // Asks the descriptor rather than the path, so type and size belong to the very file that will
  // be read.
  if (::fstat(opened.fd(), &st) != 0)
    return std::unexpected(AssetRefusal{Cause::Unreadable, IoError::from_errno(errno).message});
  if (!S_ISREG(st.st_mode)) return std::unexpected(AssetRefusal{Cause::NotAFile, "asset path is not a file"});
  // Ownership moves to the returned object; opened is left with -1 and closes nothing.
  return OpenedAsset(opened.release(), *file, static_cast<std::uint64_t>(st.st_size));
}

OpenedAsset::OpenedAsset(int fd, std::filesystem::path path, std::uint64_t size)
    : fd_(fd), path_(std::move(path)), size_(size) {}
// The source keeps -1, so the descriptor is closed once, by the new owner.
OpenedAsset::OpenedAsset(OpenedAsset&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}
OpenedAsset::~OpenedAsset() {
  if (fd_ >= 0) ::close(fd_);
}
// The caller has to close the descriptor from now on; a second call returns -1.
int OpenedAsset::release() { return std::exchange(fd_, -1); }

// Decodes exactly once: "%2541" becomes "%41", not "A". A plus sign stays a plus sign.
std::expected<std::filesystem::path, std::string> decode_asset_path(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      // System calls end a path at NUL, so text behind one would be checked here but ignored
      // there. An escaped NUL is refused below for the same reason.
      if (raw[i] == '\0') return std::unexpected(std::string("asset path holds a NUL character"));
      out += raw[i];
      continue;
    }
    // Both digits must exist: in "a%2" the sign is at 1 and 1 + 2 reaches the size 3, so it is
    // refused.
    if (i + 2 >= raw.size()) return std::unexpected(std::string("malformed escape in asset path"));
    int hi = hex(raw[i + 1]), lo = hex(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::unexpected(std::string("malformed escape in asset path"));
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::unexpected(std::string("asset path holds a NUL character"));
    out += c;
    // Skips the two digits; the loop's own step skips the percent sign.
    i += 2;
  }
  return std::filesystem::path(out);
}

// An empty optional means the header is absent or not usable, and the whole file is sent. The
// error is kept for a well-formed range that the file cannot satisfy.
std::expected<std::optional<ByteRange>, RangeError> parse_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view prefix = "bytes=";
  if (!header.starts_with(prefix)) return std::nullopt;
  auto spec = header.substr(prefix.size());
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  // Several ranges would need a multipart answer; HTTP allows ignoring the header instead.
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // The whole text has to be digits: "5x", a sign, a blank or a number beyond 64 bits gives no
  // value.
  auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
  };
  auto first_text = spec.substr(0, dash);
  auto last_text = spec.substr(dash + 1);
  if (first_text.empty()) {  // the last N bytes
    auto suffix = number(last_text);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return std::unexpected(RangeError::Unsatisfiable);
    // For 1000 bytes, "-500" gives 500 to 999. "-5000" is cut to the size and gives 0 to 999.
    std::uint64_t n = std::min(*suffix, size);
    return ByteRange{size - n, size - 1};
  }
  auto first = number(first_text);
  if (!first) return std::nullopt;
  // size - 1 would wrap around for an empty file. The 0 used instead is not returned, because the
  // check against size below refuses every start then.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto l = number(last_text);
    // An end before the start makes the header invalid, so "5-2" is ignored rather than answered
    // with an error.
    if (!l || *l < *first) return std::nullopt;
    // An end past the file is cut: "900-5000" of 1000 bytes gives 900 to 999.
    last = std::min(*l, last);
  }
  if (*first >= size) return std::unexpected(RangeError::Unsatisfiable);
  return ByteRange{*first, last};
}

}  // namespace ostrel::host
