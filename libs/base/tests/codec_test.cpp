/*
 * Pins SHA-256 and base64 to known vectors. One message set goes through the hash as a whole
 * string, in pieces and as a file, and a missing file must come back as an error with its errno.
 * Each base64 row runs in both directions through both alphabets, and a second table holds text
 * that strict decoding must refuse.
 */
#include "ostrel/base/base64.hpp"
#include "ostrel/base/sha256.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel {
namespace {

TEST(Sha256, KnownVectorsOverBytesStreamsAndFiles) {
  EXPECT_EQ(sha256::hex(sha256::of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256::hex(sha256::of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  sha256::Hasher h;
  // The pieces make 56 bytes. With the padding byte and the 8-byte length that is 65, one more
  // than a 64-byte block, so finish() has to hash a second block.
  for (std::string_view piece : {"abcdbcdecdefdefgefghfghighij", "hijkijkljklmklmnlmnomnopnopq"}) h.update(piece);
  EXPECT_EQ(sha256::hex(h.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

  testing::TempDir t;
  std::ofstream(t.path / "a", std::ios::binary) << std::string(1'000'000, 'a');
  auto file = sha256::of_file(t.path / "a");
  ASSERT_TRUE(file);
  EXPECT_EQ(sha256::hex(*file), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  auto missing = sha256::of_file(t.path / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(Base64, Rfc4648VectorsBothAlphabets) {
  struct Case {
    std::string bytes, standard, url;
  };
  // The last row's bytes split into the 6-bit values 62, 63, 63, 62, the two values whose
  // characters differ between the alphabets.
  for (const auto& c : std::vector<Case>{{"", "", ""},
                                         {"f", "Zg==", "Zg"},
                                         {"fo", "Zm8=", "Zm8"},
                                         {"foo", "Zm9v", "Zm9v"},
                                         {"foob", "Zm9vYg==", "Zm9vYg"},
                                         {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                                         {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                                         {"\xfb\xff\xfe", "+//+", "-__-"}}) {
    EXPECT_EQ(base64::encode(c.bytes), c.standard);
    EXPECT_EQ(base64::decode(c.standard), c.bytes);
    EXPECT_EQ(base64::encode_url(c.bytes), c.url);
    EXPECT_EQ(base64::decode_url(c.url), c.bytes);
  }
}

TEST(Base64, StrictDecodingRefusesSloppyText) {
  // "Zh==" would give the same byte as "Zg==", but its four spare bits are 0001 instead of zero.
  for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9v\n", "Zm 9v", "Z===", "Zg==Zg==", "-__-", "Zm8=="})
    EXPECT_FALSE(base64::decode(bad)) << bad;
  for (std::string_view bad : {"Zg==", "Zh", "+//+", "Z", "Zm9vY"}) EXPECT_FALSE(base64::decode_url(bad)) << bad;
}

}  // namespace
}  // namespace ostrel
