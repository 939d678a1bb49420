/*
 * Tests the reading of minisign keys and signatures and the verification of content against them.
 * Valid material comes from the minisign CLI through CliKey; the wrong signatures are built field
 * by field with Forge, which can sign with one value and show another. Most verification goes
 * through check(), which runs the in-memory and the descriptor variant on the same content and
 * expects the same outcome. For the forged signatures the CLI is asked as well, so that the code
 * and the tool have to accept and refuse the same files.
 */
#include "ostrel/updater/minisign.hpp"

#include "signing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

namespace ostrel::updater::minisign {
namespace {

using testing::CliKey;
using testing::Forge;
using testing::Form;
using testing::SodiumKey;

// A view without a copy: the text has to outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Verifies through both entry points, which must agree.
Result<void> check(const PublicKey& key, const std::string& signature_text, std::string_view content) {
  auto signature = Signature::parse(signature_text);
  // A signature that does not parse ends here, so neither verifier runs; callers see the parse
  // error as the result.
  if (!signature) return std::unexpected(signature.error());
  auto in_memory = verify(key, *signature, bytes_of(content));
  ostrel::testing::TempDir t;
  testing::write_file(t.path / "f", content);
  int fd = ::open((t.path / "f").c_str(), O_RDONLY | O_CLOEXEC);
  auto from_file = verify_fd(key, *signature, fd);
  ::close(fd);
  EXPECT_EQ(in_memory.has_value(), from_file.has_value());
  // Agreeing on refusal is not enough: both must name the same cause.
  if (!in_memory && !from_file) {
    EXPECT_EQ(in_memory.error().message, from_file.error().message);
  }
  return in_memory;
}

// Replaces one line, counted from 0; `line` comes without its line feed. The text must end in a
// line feed, because the loop steps from one to the next: without a last one, `end + 1` would wrap
// to 0 and start again.
std::string replace_line(const std::string& text, int index, const std::string& line) {
  std::string out;
  std::size_t at = 0;
  for (int i = 0; at < text.size(); ++i) {
    auto end = text.find('\n', at);
    out += (i == index ? line : text.substr(at, end - at)) + "\n";
    at = end + 1;
  }
  return out;
}

// Counted from 0 and returned without the line feed: in a key file, index 1 is the key line. The
// line must exist.
std::string line_of(const std::string& text, int index) {
  std::size_t at = 0;
  for (int i = 0; i < index; ++i) at = text.find('\n', at) + 1;
  return text.substr(at, text.find('\n', at) - at);
}

TEST(MinisignTest, KeysAndSignaturesOfTheCliVerify) {
  CliKey cli;
  const std::string stock = cli.pub_text();
  // What the key is read from: two lines, not a byte count (the tool writes the key id in
  // hexadecimal without leading zeros, so the length varies from key to key).
  EXPECT_EQ(std::count(stock.begin(), stock.end(), '\n'), 2) << stock;
  EXPECT_TRUE(stock.starts_with("untrusted comment: ")) << stock;
  // The added blanks and line feed show that white space around the base64 is tolerated.
  auto key = PublicKey::from_base64("  " + cli.pub_base64() + "\n");
  ASSERT_TRUE(key) << key.error().message;

  // 300,004 bytes with an end unlike the rest, so a reader that stopped short would not get the
  // signed content.
  const std::string content = std::string(300'000, 'x') + "tail";
  struct Case {
    const char* name;
    Form form;
    std::string content;
    bool as_base64;
  } cases[] = {
      {"prehashed", Form::Prehashed, content, false},
      {"legacy", Form::Legacy, content, false},
      {"prehashed as base64", Form::Prehashed, content, true},
      {"legacy as base64", Form::Legacy, content, true},
      {"empty file", Form::Legacy, "", false},
      {"empty file prehashed", Form::Prehashed, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sig = cli.sign(c.content, "timestamp:1\tversion:1.2.0", c.form);
    auto parsed = Signature::parse(sig);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->algorithm, c.form == Form::Legacy ? Algorithm::Legacy : Algorithm::Prehashed);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1\tversion:1.2.0");
    // The signature is given either as the file's text or as base64 of the whole file; parse takes
    // both.
    auto r = check(*key, c.as_base64 ? base64::encode(sig) : sig, c.content);
    EXPECT_TRUE(r) << r.error().message;
  }
}

TEST(MinisignTest, KeyFilesReadByLines) {
  CliKey cli;
  const std::string stock = cli.pub_text();
  const std::string key_line = line_of(stock, 1);
  // Decoded, the key line is 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
  // That is 56 characters of base64, so the line of 56 '!' has the right length and fails on its
  // characters, while the first 40 characters decode to 30 bytes and fail on length.
  const std::string raw = testing::key_line_bytes(stock);
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"stock file", stock, true},
      {"no final line feed", stock.substr(0, stock.size() - 1), true},
      {"CRLF line ends", "untrusted comment: k\r\n" + key_line + "\r\n", true},
      {"an extra line feed", stock + "\n", false},
      {"key line only", key_line + "\n", false},
      {"comment without its prefix", "comment: k\n" + key_line + "\n", false},
      {"third line", stock + "more\n", false},
      {"key line cut short", "untrusted comment: k\n" + key_line.substr(0, 40) + "\n", false},
      {"key line not base64", "untrusted comment: k\n" + std::string(56, '!') + "\n", false},
      {"another algorithm", "untrusted comment: k\n" + base64::encode("EE" + raw.substr(2)) + "\n", false},
      {"a 43-byte key line", "untrusted comment: k\n" + base64::encode(raw + "x") + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = PublicKey::parse(c.text);
    EXPECT_EQ(key.has_value(), c.ok) << (key ? "" : key.error().message);
    // The same text wrapped in base64 must get the same answer, as the wrapping adds no leniency.
    EXPECT_EQ(PublicKey::from_base64(base64::encode(c.text)).has_value(), c.ok);
  }
  EXPECT_FALSE(PublicKey::from_base64("not base64!"));
  EXPECT_FALSE(PublicKey::from_base64(""));
}

TEST(MinisignTest, SignatureFilesReadStrictly) {
  CliKey cli;
  const std::string sig = cli.sign("content", "version:1.2.0");
  // Decoded, this line is 74 bytes: algorithm 2, key id 8, signature 64. The short case below
  // keeps 73 of them.
  const std::string sig_line = *base64::decode(line_of(sig, 1));
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"three lines", sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1)},
      {"five lines", sig + "extra\n"},
      {"no untrusted comment prefix", replace_line(sig, 0, "comment: x")},
      {"no trusted comment prefix", replace_line(sig, 2, "comment: version:1.2.0")},
      {"unknown algorithm", replace_line(sig, 1, base64::encode("Eb" + sig_line.substr(2)))},
      {"signature line short", replace_line(sig, 1, base64::encode(sig_line.substr(0, 73)))},
      {"global signature not base64", replace_line(sig, 3, std::string(88, '*'))},
      {"neither text nor base64", "signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Signature::parse(c.text));
  }
}

// Every way a signature can be wrong while looking right, each of which minisign itself
// refuses too, and one forged signature that both accept, so the forging is faithful.
TEST(MinisignTest, TamperedSignaturesFail) {
  SodiumKey trusted;
  SodiumKey foreign;
  CliKey cli_trusted_view;  // the CLI as a second verifier, with the trusted key's file
  // Overwrites the public key the CLI made for itself, so cli_accepts checks against the trusted
  // key.
  testing::write_file(cli_trusted_view.pub, trusted.pub_text());
  auto key = PublicKey::parse(trusted.pub_text());
  ASSERT_TRUE(key) << key.error().message;

  const std::string content = "the package\n" + std::string(70'000, 'p');
  std::string tampered = content;
  // Flips one bit well inside the run of 'p'; the length stays the same.
  tampered[1234] ^= 0x01;

  // Starts from a forge that verifies and applies one change, so a refusal can only come from that
  // change.
  auto forged = [&](auto&& change) {
    Forge f = trusted.forge();
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    Forge forge;
    std::string verified;
    std::string error;  // empty: verifies
  } cases[] = {
      {"faithful prehashed", trusted.forge(), content, ""},
      {"faithful legacy", forged([](Forge& f) { f.algorithm = "Ed"; }), content, ""},
      {"a changed byte", trusted.forge(), tampered, "安装包与签名不符"},
      {"a changed byte, legacy", forged([](Forge& f) { f.algorithm = "Ed"; }), tampered, "安装包与签名不符"},
      {"a foreign key under the trusted key id", forged([&](Forge& f) { f.content_key = foreign.sk; }), content,
       "安装包与签名不符"},
      {"a foreign key with its own id", forged([&](Forge& f) {
         // Here the signature is consistent in itself: both keys and the id belong together. It is
         // refused for the key id, unlike the case above, which keeps the trusted id and fails on
         // the content.
         f.content_key = foreign.sk;
         f.global_key = foreign.sk;
         f.key_id = foreign.key_id;
       }),
       content, "密钥 ID"},
      {"a wrong key id on a good signature", forged([&](Forge& f) { f.key_id[0] ^= 0xff; }), content, "密钥 ID"},
      {"an edited trusted comment", forged([](Forge& f) {
         // The global signature still covers the old comment while the file shows the new one. The
         // content's own signature stays good, so only the check of the global signature can
         // notice.
         f.signed_comment = f.trusted_comment;
         f.trusted_comment = "timestamp:1 version:9.9.9";
       }),
       content, "可信注释"},
      {"a global signature by a foreign key", forged([&](Forge& f) { f.global_key = foreign.sk; }), content,
       "可信注释"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The signature is made over `content` in every case; what is verified is c.verified, which
    // differs only in the changed-byte cases.
    std::string text = c.forge.text(content);
    auto r = check(*key, text, c.verified);
    EXPECT_EQ(r.has_value(), c.error.empty()) << (r ? "" : r.error().message);
    if (!r && !c.error.empty()) {
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    }
    EXPECT_EQ(cli_trusted_view.cli_accepts(c.verified, text), c.error.empty());
  }
}

TEST(MinisignTest, SignatureAlgorithmDecidesWhatWasSigned) {
  // A prehashed signature relabelled "Ed" (and the reverse) no longer verifies: the
  // label is part of what the check relies on, not a hint.
  CliKey cli;
  auto key = PublicKey::from_base64(cli.pub_base64());
  ASSERT_TRUE(key);
  for (Form form : {Form::Prehashed, Form::Legacy}) {
    std::string sig = cli.sign("content", "version:1", form);
    std::string line = *base64::decode(line_of(sig, 1));
    // Swaps "ED" (signed over a 64-byte digest) and "Ed" (signed over the content itself); the key
    // id and signature bytes stay as they were.
    line[1] = line[1] == 'D' ? 'd' : 'D';
    auto r = check(*key, replace_line(sig, 1, base64::encode(line)), "content");
    EXPECT_FALSE(r);
  }
}

// A word must match whole, between spaces, tabs or the ends of the comment. This matters to the
// installer, which looks for the announced version this way: 1.2.0 must not be found in
// "version:1.2.0-rc.1" or behind "file:".
TEST(MinisignTest, TrustedCommentWords) {
  struct Case {
    const char* comment;
    bool has;
  } cases[] = {
      {"version:1.2.0", true},
      {"timestamp:1\tfile:x\tversion:1.2.0", true},
      {"version:1.2.0 hashed", true},
      {"version:1.2.0-rc.1", false},
      {"xversion:1.2.0", false},
      {"version:1.2", false},
      {"", false},
      {"timestamp:1 file:version:1.2.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_word(c.comment, "version:1.2.0"), c.has) << c.comment;
}

}  // namespace
}  // namespace ostrel::updater::minisign
