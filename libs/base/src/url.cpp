/*
 * Parses absolute URLs along the lines of the WHATWG parser, writes them back in normal form and
 * produces redacted copies. Url::parse refuses control characters, trims spaces and hands the text
 * to a single-use Parser, whose state machine fills in the parts from scheme to fragment. Hosts
 * branch off to parse_host, which chooses between IPv6, opaque text, domain and IPv4. Credentials,
 * path, query and fragment are stored percent-encoded, so href and path only join them, and
 * form_decode undoes the encoding for query pairs.
 */
#include "ostrel/base/url.hpp"

#include "ostrel/base/ascii.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/base/utf8.hpp"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

namespace ostrel::url {
namespace {

constexpr char kEnd = '\0';  // stands for the end of input; NUL itself is percent-encoded before

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only meaningful for a character that is_hex accepts.
int hex_value(char c) { return is_digit(c) ? c - '0' : (ascii::to_lower(c) - 'a' + 10); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// file is special without having a default port, so default_port alone cannot answer this.
bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// The percent-encode sets, each one a superset of the one before.
enum class Set { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Tells whether a byte has to be percent-encoded. Controls and bytes from 0x7F up are encoded in
// every set. '%' is in none of them, so an escape already present in the input is not encoded
// twice: "%20" stays "%20".
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::C0Control: return false;
    // Fragment and Query differ in two characters: Fragment encodes '`' and leaves '#' alone,
    // Query does the reverse. Path builds on Query, and Userinfo on Path.
    case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::SpecialQuery: return in_set(c, Set::Query) || c == '\'';
    case Set::Path: return in_set(c, Set::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::Userinfo:
      return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// Works on single bytes, so a character outside ASCII gives several escapes: "é" becomes "%C3%A9".
void percent_encode(std::string& out, char c, Set set) {
  auto u = static_cast<unsigned char>(c);
  if (in_set(u, set)) out += fmt::format("%{:02X}", u);
  else out += c;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An incomplete or non-hex escape is copied as it stands: "%41" gives "A", but "100%" and
    // "%zz" come out unchanged.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string lossy(std::string_view bytes) { return utf8::lossy_prefix(bytes, std::numeric_limits<std::size_t>::max()); }

bool forbidden_host(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
         c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

// '%' is refused here because the host has already been decoded once: "a%2541" arrives as "a%41"
// and is not decoded a second time.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// --- IPv4 ---

// None for "not a number"; values past 2^32 saturate, which every caller refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the radix: "0x10" is 16, "010" is 8 and "10" is 10. A lone "0" is too short
  // to hold a prefix and stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Only a bare "0x" has nothing left at this point, and it counts as zero.
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    // The cap is applied at each digit, so the next multiplication by 16 stays far below 2^64
    // however long the text is.
    value = std::min<std::uint64_t>(value * radix + d, std::uint64_t{1} << 40);
  }
  return value;
}

// Yields at least one part even for empty text, which is why callers may use back() unchecked.
// "1.2." gives "1", "2" and an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Decides whether a host has to be an IPv4 address. Only the last part counts, one trailing dot
// aside: "a.1" goes to parse_ipv4 and fails there instead of passing as a domain.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  // Catches digits that form no valid number, such as "09", whose leading zero asks for octal;
  // parse_ipv4 then refuses them.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::expected<std::string, Error> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(Error{"invalid IPv4 address: more than four parts"});
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::unexpected(Error{"invalid IPv4 address"});
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(Error{"invalid IPv4 address: a part is out of range"});
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
    return std::unexpected(Error{"invalid IPv4 address: out of range"});
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

// --- IPv6 ---

std::expected<std::string, Error> parse_ipv6(std::string_view in) {
  const Error bad{"invalid IPv6 address"};
  std::array<std::uint16_t, 8> pieces{};
  int index = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : kEnd; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::unexpected(bad);
    p += 2;
    // The group stepped over stays zero, so "::" stands for at least one zero group. compress
    // marks where the groups after it begin, and a second "::" is refused because the lengths of
    // the two gaps would be ambiguous.
    compress = ++index;
  }
  while (at(p) != kEnd) {
    if (index == 8) return std::unexpected(bad);
    if (at(p) == ':') {
      if (compress) return std::unexpected(bad);
      ++p;
      compress = ++index;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::unexpected(bad);
      // These digits were read as hex but belong to an embedded IPv4 address, so they are read
      // again as decimal. The address fills two groups, hence index may be 6 at most.
      p -= length;
      if (index > 6) return std::unexpected(bad);
      int seen = 0;
      while (at(p) != kEnd) {
        std::optional<int> v4;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::unexpected(bad);
        }
        if (!is_digit(at(p))) return std::unexpected(bad);
        while (is_digit(at(p))) {
          int n = at(p) - '0';
          if (!v4) v4 = n;
          else if (*v4 == 0) return std::unexpected(bad);
          else v4 = *v4 * 10 + n;
          if (*v4 > 255) return std::unexpected(bad);
          ++p;
        }
        // Two decimal parts share one group: 1.2 gives 1 * 0x100 + 2 = 0x102. The index moves on
        // after the second and the fourth part.
        pieces[index] = static_cast<std::uint16_t>(pieces[index] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++index;
      }
      if (seen != 4) return std::unexpected(bad);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' at the end announces a group that never comes; "1::" passes, since there
      // another ':' follows.
      if (at(p) == kEnd) return std::unexpected(bad);
    } else if (at(p) != kEnd) {
      return std::unexpected(bad);
    }
    pieces[index++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    int swaps = index - *compress;
    index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(pieces[index], pieces[*compress + swaps - 1]);
      --index;
      --swaps;
    }
  } else if (index != 8) {
    return std::unexpected(bad);
  }
  // The first longest run of two or more zero pieces is written "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // The strict comparison keeps the first of equal runs, and best_len starting at 1 leaves a
    // single zero group written as "0".
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The group before the run has already written its own ':', so one more completes the "::";
      // only a run at the very start needs both. "1:0:0:0:0:0:0:1" becomes "[1::1]".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i < 7) out += ':';
  }
  return out + "]";
}

// --- domains ---

std::expected<std::string, Error> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool punycode = false;
  for (auto label : split_dots(domain)) punycode |= label.size() >= 4 && ascii::iequals(label.substr(0, 4), "xn--");
  // Plain ASCII needs lowercasing and no more. A label starting with "xn--" goes through ICU
  // although it is ASCII, because its Punycode has to be validated.
  if (ascii && !punycode) return ascii::lower(domain);

  struct Closer {
    void operator()(UIDNA* p) const { uidna_close(p); }
  };
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, Closer> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
  if (U_FAILURE(status)) return std::unexpected(Error{"international domain names are not available"});
  // If this estimate is too small, ICU reports an overflow through status and the domain is
  // refused, so a cut name is not returned.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  // Lengths and hyphens are the DNS's business, not the URL's.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // status tells whether the call itself worked; what is wrong with the name comes back in
  // info.errors, so both have to be checked.
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0)
    return std::unexpected(Error{"invalid international domain name"});
  out.resize(static_cast<std::size_t>(n));
  // The mapping removes some characters, such as a soft hyphen, so a host that was not empty can
  // end up empty.
  if (out.empty()) return std::unexpected(Error{"empty host"});
  return out;
}

// opaque is set for schemes that are not special: their host stays text, encoded where needed,
// without IDNA mapping or an IPv4 reading. Other hosts are decoded, mapped to ASCII, checked, and
// only then tested for IPv4, since the mapping can turn full-width digits into ASCII ones.
std::expected<std::string, Error> parse_host(std::string_view input, bool opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::unexpected(Error{"invalid IPv6 address: no closing bracket"});
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    std::string out;
    for (char c : input) {
      if (forbidden_host(static_cast<unsigned char>(c))) return std::unexpected(Error{"invalid host character"});
      percent_encode(out, c, Set::C0Control);
    }
    return out;
  }
  auto ascii = domain_to_ascii(lossy(percent_decode(input)));
  if (!ascii) return ascii;
  // Has to follow decoding and mapping, which can bring out characters that the input did not
  // show: "%2F" has become '/' by now.
  for (char c : *ascii)
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::unexpected(Error{"invalid domain character"});
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_drive_letter(std::string_view s, bool normalized = false) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool is_single_dot(std::string_view s) { return s == "." || ascii::iequals(s, "%2e"); }

// Segments keep their escapes, so an escaped dot has to be recognised in each position and in
// either case.
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii::iequals(s, ".%2e") || ascii::iequals(s, "%2e.") || ascii::iequals(s, "%2e%2e");
}

}  // namespace

// The basic URL parser's state machine, without a base URL or state override.
class Parser {
 public:
  explicit Parser(std::string input) : in_(std::move(input)) {}

  // Each turn hands one character, or the end of input, to the current state. A state that steps
  // p_ back leaves the same character to the state it has just selected, as the loop steps forward
  // again. This holds at the end too: the loop stops only when a state takes the end without
  // stepping back. The result is moved out of url_, so a Parser runs once.
  std::expected<Url, Error> run() {
    enum class S {
      SchemeStart,
      Scheme,
      SpecialAuthoritySlashes,
      SpecialAuthorityIgnoreSlashes,
      PathOrAuthority,
      Authority,
      Host,
      Port,
      File,
      FileSlash,
      FileHost,
      PathStart,
      Path,
      OpaquePath,
      Query,
      Fragment
    };
    S state = S::SchemeStart;
    std::string buffer;
    bool at_seen = false, inside_brackets = false, password_seen = false, port_digits = false;
    // "?" and "#" begin the query and the fragment wherever a path may end.
    auto query_or_fragment = [&](char c, bool end) {
      if (end || (c != '?' && c != '#')) return false;
      if (c == '?') {
        url_.query_ = "";
        state = S::Query;
      } else {
        url_.fragment_ = "";
        state = S::Fragment;
      }
      return true;
    };
    // A file URL's slashes lead towards its host; anything else is its path.
    auto slash_or_path = [&](char c, bool end, S next) {
      if (!end && (c == '/' || c == '\\')) {
        state = next;
      } else {
        state = S::Path;
        --p_;
      }
    };
    for (p_ = 0;; ++p_) {
      const bool end = p_ >= size();
      const char c = end ? kEnd : in_[static_cast<std::size_t>(p_)];
      const bool special = is_special(url_.scheme_);
      switch (state) {
        case S::SchemeStart:
          if (!end && is_alpha(c)) {
            buffer += ascii::to_lower(c);
            state = S::Scheme;
          } else {
            return fail("relative URL without a base");
          }
          break;
        case S::Scheme:
          if (!end && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
            buffer += ascii::to_lower(c);
          } else if (c == ':' && !end) {
            url_.scheme_ = std::exchange(buffer, {});
            if (url_.scheme_ == "file") {
              state = S::File;
            } else if (is_special(url_.scheme_)) {
              state = S::SpecialAuthoritySlashes;
            } else if (remaining().starts_with('/')) {
              state = S::PathOrAuthority;
              // Skips the first slash, so PathOrAuthority sees what follows it: a second slash
              // leads to an authority, anything else to the path.
              ++p_;
            } else {
              // No slash follows the colon, as in "mailto:a@b": the rest is kept as one string and
              // not split into segments.
              url_.opaque_path_ = "";
              state = S::OpaquePath;
            }
          } else {
            return fail("relative URL without a base");
          }
          break;
        case S::SpecialAuthoritySlashes:
          if (c == '/' && remaining().starts_with('/')) {
            ++p_;
          } else {
            --p_;
          }
          state = S::SpecialAuthorityIgnoreSlashes;
          break;
        case S::SpecialAuthorityIgnoreSlashes:
          if (end || (c != '/' && c != '\\')) {
            state = S::Authority;
            --p_;
          }
          break;
        case S::PathOrAuthority:
          if (c == '/' && !end) {
            state = S::Authority;
          } else {
            state = S::Path;
            --p_;
          }
          break;
        case S::Authority:
          if (c == '@' && !end) {
            // The last '@' ends the credentials, so the one before it was part of them and is put
            // back in encoded form: "a@b@h" has the user name "a%40b".
            if (at_seen) buffer.insert(0, "%40");
            at_seen = true;
            for (char b : buffer) {
              // Only the first ':' separates name and password; later ones belong to the password
              // and are encoded.
              if (b == ':' && !password_seen) {
                password_seen = true;
                continue;
              }
              percent_encode(password_seen ? url_.password_ : url_.username_, b, Set::Userinfo);
            }
            buffer.clear();
          } else if (end || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (at_seen && buffer.empty()) return fail("empty host");
            // What was gathered since the last '@' is the host, so go back to its first character.
            // The extra 1 makes up for the loop's step forward.
            p_ -= static_cast<long>(buffer.size()) + 1;
            buffer.clear();
            state = S::Host;
          } else {
            buffer += c;
          }
          break;
        case S::Host:
          // Colons within brackets belong to an IPv6 address; the one after ']' starts the port.
          if (c == ':' && !end && !inside_brackets) {
            if (buffer.empty()) return fail("empty host");
            if (auto h = parse_host(buffer, !special)) url_.host_ = std::move(*h);
            else return std::unexpected(h.error());
            buffer.clear();
            state = S::Port;
          } else if (end || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            --p_;
            if (special && buffer.empty()) return fail("empty host");
            if (auto h = parse_host(buffer, !special)) url_.host_ = std::move(*h);
            else return std::unexpected(h.error());
            buffer.clear();
            state = S::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer += c;
          }
          break;
        case S::Port:
          if (!end && is_digit(c)) {
            if (!(buffer.empty() && c == '0')) buffer += c;  // leading zeros say nothing
            // Five digits are enough for 65535, and the limit also keeps std::stoul below from
            // overflowing.
            if (buffer.size() > 5) return fail("invalid port number");
            port_digits = true;
          } else if (end || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            // A colon without digits leaves the port unset, while ":000" means port 0 although the
            // buffer is empty.
            if (port_digits) {
              unsigned long port = buffer.empty() ? 0 : std::stoul(buffer);
              if (port > 65535) return fail("invalid port number");
              if (default_port(url_.scheme_) != port) url_.port_ = static_cast<std::uint16_t>(port);
              buffer.clear();
            }
            state = S::PathStart;
            --p_;
          } else {
            return fail("invalid port number");
          }
          break;
        case S::File:
          url_.host_ = "";
          slash_or_path(c, end, S::FileSlash);
          break;
        case S::FileSlash: slash_or_path(c, end, S::FileHost); break;
        case S::FileHost:
          if (end || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            if (is_drive_letter(buffer)) {
              state = S::Path;  // the buffer becomes the path's first segment
            } else if (buffer.empty()) {
              url_.host_ = "";
              state = S::PathStart;
            } else {
              auto h = parse_host(buffer, false);
              if (!h) return std::unexpected(h.error());
              url_.host_ = *h == "localhost" ? "" : std::move(*h);
              buffer.clear();
              state = S::PathStart;
            }
          } else {
            buffer += c;
          }
          break;
        case S::PathStart:
          if (special) {
            state = S::Path;
            if (end || (c != '/' && c != '\\')) --p_;
          } else if (!query_or_fragment(c, end) && !end) {
            state = S::Path;
            if (c != '/') --p_;
          }
          break;
        case S::Path:
          if (end || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
            const bool slash = !end && (c == '/' || (special && c == '\\'));
            if (is_double_dot(buffer)) {
              shorten_path();
              // A dot segment at the end leaves an empty segment behind, so the trailing slash
              // survives: "/a/b/.." becomes "/a/".
              if (!slash) url_.segments_.emplace_back();
            } else if (is_single_dot(buffer) && !slash) {
              url_.segments_.emplace_back();
            } else if (!is_single_dot(buffer)) {
              // Turns "C|" into "C:", the form that shorten_path looks for.
              if (url_.scheme_ == "file" && url_.segments_.empty() && is_drive_letter(buffer)) buffer[1] = ':';
              url_.segments_.push_back(buffer);
            }
            buffer.clear();
            query_or_fragment(c, end);
          } else {
            percent_encode(buffer, c, Set::Path);
          }
          break;
        case S::OpaquePath:
          if (!query_or_fragment(c, end) && !end) percent_encode(*url_.opaque_path_, c, Set::C0Control);
          break;
        case S::Query:
          if (end || c == '#') {
            for (char b : buffer) percent_encode(*url_.query_, b, special ? Set::SpecialQuery : Set::Query);
            buffer.clear();
            if (!end) {
              url_.fragment_ = "";
              state = S::Fragment;
            }
          } else {
            buffer += c;
          }
          break;
        case S::Fragment:
          if (!end) percent_encode(*url_.fragment_, c, Set::Fragment);
          break;
      }
      if (p_ >= size()) break;
    }
    return std::move(url_);
  }

 private:
  long size() const { return static_cast<long>(in_.size()); }
  std::string_view remaining() const {
    return p_ + 1 < size() ? std::string_view(in_).substr(static_cast<std::size_t>(p_ + 1)) : "";
  }

  void shorten_path() {
    auto& path = url_.segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_drive_letter(path[0], true)) return;
    if (!path.empty()) path.pop_back();
  }

  static std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

  std::string in_;
  long p_ = 0;  // may step back before the start: the loop steps forward again
  Url url_;
};

// The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
// controls.
bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::expected<Url, Error> Url::parse(std::string_view input) {
  // A browser drops tabs and line breaks and cuts nothing at a NUL, but a C string cuts
  // there and a header line ends at a line break: no URL with a control character is
  // passed on, whatever reads it next.
  if (has_control(input)) return std::unexpected(Error{"the URL holds a control character"});
  std::size_t first = 0, last = input.size();
  while (first < last && input[first] == ' ') ++first;
  while (last > first && input[last - 1] == ' ') --last;
  return Parser(lossy(std::string(input.substr(first, last - first)))).run();
}

bool Url::special() const { return is_special(scheme_); }

std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  // Each segment brings its slash in front, so a trailing slash is an empty last segment: "a" and
  // "" give "/a/".
  for (const auto& s : segments_) out += "/" + s;
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // Without a host, a path such as "//x" would be read back as an authority. The "/." in front
    // prevents that, and the next parse drops it as a dot segment.
    out += "/.";
  }
  out += path();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string redacted(std::string_view text) {
  auto u = Url::parse(text);
  return u ? redacted(*u) : "<invalid url>";
}

// Keeps scheme, host, port and path, and leaves out credentials, query and fragment. An opaque
// path is kept whole.
std::string redacted(const Url& url) {
  std::string out = url.scheme() + ":";
  if (url.host()) {
    out += "//" + *url.host();
    if (url.port()) out += ":" + std::to_string(*url.port());
  }
  return out + url.path();
}

std::string redact_in(std::string text, std::string_view url) {
  auto replace_all = [&](std::string_view what, std::string_view with) {
    if (what.empty()) return;
    // The search goes on behind the replacement. A URL with nothing to redact is replaced by
    // itself, and searching from the same place would never end.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
      text.replace(at, what.size(), with);
  };
  // The whole URL goes first: once its query had been replaced, the text would no longer match it.
  replace_all(url, redacted(url));
  // Query and fragment as written and in their normal form: a program may quote either.
  auto fragment = url.find('#');
  if (fragment != std::string_view::npos) replace_all(url.substr(fragment + 1), "…");
  // Looks for '?' only before the '#', because one after it belongs to the fragment.
  if (auto mark = url.substr(0, fragment).find('?'); mark != std::string_view::npos)
    replace_all(url.substr(0, fragment).substr(mark + 1), "…");
  if (auto u = Url::parse(url)) {
    if (u->query()) replace_all(*u->query(), "…");
    if (u->fragment()) replace_all(*u->fragment(), "…");
  }
  return text;
}

Pairs Url::query_pairs() const { return query_ ? form_decode(*query_) : Pairs{}; }

void Url::append_query(const Pairs& pairs) {
  // Creates an empty query when there is none, so even an empty list of pairs adds a "?" to href.
  std::string& query = query_ ? *query_ : query_.emplace();
  auto encoded = http::form_encode(pairs);
  if (!query.empty() && !encoded.empty()) query += '&';
  query += encoded;
}

Pairs form_decode(std::string_view text) {
  Pairs out;
  while (!text.empty()) {
    auto amp = text.find('&');
    auto piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (piece.empty()) continue;
    // Only the first '=' separates: "a=b=c" is "a" with "b=c", and a piece without one gets an
    // empty value.
    auto eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
    // '+' becomes a space before the escapes are decoded, so "%2B" still yields a plus. Splitting
    // comes earlier for the same reason: "%26" and "%3D" stay inside a name or value.
    std::replace(name.begin(), name.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    out.emplace_back(lossy(percent_decode(name)), lossy(percent_decode(value)));
  }
  return out;
}

}  // namespace ostrel::url
