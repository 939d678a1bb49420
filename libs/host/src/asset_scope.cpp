#include "ostrel/host/asset_scope.hpp"

#include <charconv>

namespace ostrel::host {
namespace {

namespace stdfs = std::filesystem;

// The part of a root before its first "*" component, and the components from there on.
std::pair<stdfs::path, std::vector<std::string>> split_root(const stdfs::path& root) {
  stdfs::path fixed;
  std::vector<std::string> rest;
  for (const auto& part : root) {
    if (rest.empty() && part != "*") fixed /= part;
    else rest.push_back(part.string());
  }
  return {fixed, rest};
}

bool inside(const stdfs::path& file, const stdfs::path& root) {
  std::error_code ec;
  auto fixed_and_rest = split_root(root);
  auto fixed = stdfs::canonical(fixed_and_rest.first, ec);
  if (ec) return false;
  auto f = file.begin();
  for (const auto& part : fixed) {
    if (f == file.end() || *f != part) return false;
    ++f;
  }
  for (const auto& pattern : fixed_and_rest.second) {
    if (f == file.end() || (pattern != "*" && f->string() != pattern)) return false;
    ++f;
  }
  return f != file.end();  // strictly below the root, never the root itself
}

}  // namespace

std::expected<std::filesystem::path, std::string> AssetScope::resolve(const std::filesystem::path& requested) const {
  if (!requested.is_absolute()) return std::unexpected("asset path is not absolute: " + requested.string());
  std::error_code ec;
  auto file = stdfs::canonical(requested, ec);
  if (ec) return std::unexpected("asset path cannot be resolved: " + ec.message());
  if (!stdfs::is_regular_file(file, ec)) return std::unexpected("asset path is not a file");
  for (const auto& root : roots_)
    if (inside(file, root)) return file;
  return std::unexpected("asset path is outside the allowed folders");
}

std::expected<std::optional<ByteRange>, RangeError> parse_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view prefix = "bytes=";
  if (!header.starts_with(prefix)) return std::nullopt;
  auto spec = header.substr(prefix.size());
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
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
    std::uint64_t n = std::min(*suffix, size);
    return ByteRange{size - n, size - 1};
  }
  auto first = number(first_text);
  if (!first) return std::nullopt;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto l = number(last_text);
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, last);
  }
  if (*first >= size) return std::unexpected(RangeError::Unsatisfiable);
  return ByteRange{*first, last};
}

}  // namespace ostrel::host
