/*
 * Checks the data an ffmpeg installation relies on: the manifest, the error texts, the install
 * state and the progress events. Manifest texts are put together by doc() around entry_json(),
 * parsed, and then asked for a platform's entry and its URLs. The other tests compare tables of
 * inputs with exact codes, messages or JSON text, so a changed wording or number format fails
 * here. Nothing is downloaded.
 */
#include "ostrel/media/download.hpp"
#include "ostrel/media/error.hpp"
#include "ostrel/media/manifest.hpp"
#include "ostrel/media/state.hpp"

#include <gtest/gtest.h>

#include <clocale>

namespace ostrel::media {
namespace {

// `extra` lands inside the "source" object after its last member, so it must begin with a comma.
// `archive` is raw JSON and brings its own quotes, which lets a test put any value there.
std::string entry_json(const std::string& platform, const std::string& version, const std::string& extra = "",
                       const std::string& archive = "\"tar_xz\"") {
  return R"({"platform":")" + platform + R"(","version":")" + version + R"(","license":"LGPL","file":"ffmpeg-)" +
         platform + R"(.xz","binary_sha256":"AB","binary_size":10,)" +
         R"("download_size":5,"source":{"url":"https://up","sha256":"cd","archive":)" + archive +
         R"(,"binary_path":"bin/ffmpeg")" + extra + "}}";
}

// `downloads` and `entries` are raw JSON, while `release` is quoted here. The "_comment" member
// makes each document built this way also a check that unknown members are tolerated.
std::string doc(const std::string& downloads, const std::string& entries, const std::string& release = "r1") {
  return R"({"_comment":"note","release":")" + release + R"(","downloads":)" + downloads + R"(,"ffmpeg":[)" + entries +
         "]}";
}

TEST(Manifest, BundledDocumentHasTheLinuxBuildAndTwoUrls) {
  auto m = Manifest::bundled();
  EXPECT_EQ(m.release, "ffmpeg-2026.11.25");
  ASSERT_EQ(m.ffmpeg.size(), 4u);
  EXPECT_EQ(Manifest::platform_key(), "linux-x86_64");
  auto entry = m.current();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->version, "9.0.2");
  EXPECT_EQ(entry->license, "LGPL");
  EXPECT_EQ(entry->source.archive, ArchiveKind::TarXz);
  // The URLs keep the order of the manifest's "downloads" list.
  auto urls = m.urls(*entry);
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_TRUE(urls[0].starts_with("https://")) << urls[0];
  EXPECT_TRUE(urls[0].ends_with("/releases/download/latest/ffmpeg-linux-x86_64.xz")) << urls[0];
  EXPECT_TRUE(urls[1].ends_with("/client/ffmpeg/ffmpeg-2026.11.25/ffmpeg-linux-x86_64.xz")) << urls[1];
}

TEST(Manifest, OnlyAnEntryWithThePublishedDigestAndSizeIsInstallable) {
  // A digest needs exactly 64 hex digits in either case: "0123456789ABCDEF" and 48 times 'e' make
  // 16 + 48 = 64. Lengths of 63 and 65, the letter 'g' and a size of 0 are each enough to refuse
  // an entry.
  struct Case {
    std::string digest;
    std::uint64_t size;
    bool installable;
  } cases[] = {
      {std::string(64, 'a'), 10, true},
      {"0123456789ABCDEF" + std::string(48, 'e'), 1, true},
      {"", 10, false},
      {std::string(64, '0'), 10, false},
      {std::string(64, 'a'), 0, false},
      {std::string(63, 'a'), 10, false},
      {std::string(65, 'a'), 10, false},
      {std::string(64, 'g'), 10, false},
  };
  for (const auto& c : cases) {
    Entry e{.binary_sha256 = c.digest, .binary_size = c.size};
    EXPECT_EQ(e.installable(), c.installable) << c.digest << " " << c.size;
  }
  auto shipped = Manifest::bundled();
  // Once the bundled manifest carries usable digests and sizes, this expectation fails, and so
  // does the status test in locate_test.cpp that expects "canInstall" to be false.
  for (const auto& e : shipped.ffmpeg) EXPECT_FALSE(e.installable()) << e.platform;
}

TEST(Manifest, StrictReading) {
  // An unknown member is accepted even when it is an object nested inside "source".
  auto good = Manifest::parse(doc(R"(["a"])", entry_json("linux-x86_64", "1", R"(,"extra":{"x":1})")));
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->ffmpeg[0].binary_size, 10u);
  // In order: an unknown archive kind, a second "url" within one source, an entry with most
  // members absent, a repeated "release", no "ffmpeg" list, and an entry without "source".
  // Repeated names are refused, so neither value can silently win.
  for (const auto& bad : {
           doc(R"(["a"])", entry_json("linux-x86_64", "1", "", "\"rar\"")),
           doc(R"(["a"])", entry_json("linux-x86_64", "1", R"(,"url":"again")")),
           doc(R"(["a"])", R"({"platform":"linux-x86_64"})"),
           std::string(R"({"release":"r","release":"r","downloads":[],"ffmpeg":[]})"),
           std::string(R"({"release":"r","downloads":[]})"),
           doc(R"(["a"])", R"({"platform":"p","version":"1","license":"L","file":"f","binary_sha256":"a",)"
                           R"("binary_size":1,"download_size":1})"),
       })
    EXPECT_FALSE(Manifest::parse(bad)) << bad;
  auto fraction = doc("[]", entry_json("linux-x86_64", "1"));
  // The 16 replaced characters are exactly "binary_size":10 with its quotes. A fractional size
  // must be refused, not rounded.
  fraction.replace(fraction.find("\"binary_size\":10"), 16, "\"binary_size\":1.5");
  EXPECT_FALSE(Manifest::parse(fraction));
}

TEST(Manifest, PlatformChoiceAndUrlTemplates) {
  auto m = Manifest::parse(doc(
      R"(["https://a/{file}/{file}","https://b/{release}/x","https://c/fixed"])",
      entry_json("Linux-x86_64", "0") + "," + entry_json("linux-x86_64", "1") + "," + entry_json("linux-x86_64", "2"),
      "rel-{file}"));
  ASSERT_TRUE(m) << m.error().message;
  auto entry = m->current();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->version, "1");  // exact case, first match
  EXPECT_EQ(m->urls(*entry), (std::vector<std::string>{"https://a/ffmpeg-linux-x86_64.xz/ffmpeg-linux-x86_64.xz",
                                                       "https://b/rel-ffmpeg-linux-x86_64.xz/x", "https://c/fixed"}));
  auto none = m->for_platform("plan9-mips");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), "media.unsupported_platform");
  EXPECT_EQ(none.error().message(), "当前平台没有可下载的 ffmpeg 构建:plan9-mips");
  // An empty download list is valid in the parser and simply yields no URLs.
  auto empty = Manifest::parse(doc("[]", entry_json("linux-x86_64", "1")));
  EXPECT_TRUE(empty->urls(empty->ffmpeg[0]).empty());
}

TEST(MediaError, CodesAndMessages) {
  struct Case {
    MediaError error;
    std::string code, message;
  };
  // Kinds that take a detail append it unchanged to a fixed prefix, so an empty detail leaves the
  // prefix ending in its colon. The io row passes on the system's text together with the error
  // number.
  for (const auto& c : std::vector<Case>{
           {MediaError::not_installed(), "media.not_installed", "没有可用的 ffmpeg"},
           {MediaError::download("服务器返回 404 Not Found"), "media.download", "下载失败:服务器返回 404 Not Found"},
           {MediaError::checksum_mismatch(), "media.checksum_mismatch", "校验失败:下载文件的 SHA256 与清单不一致"},
           {MediaError::install("x"), "media.install", "安装失败:x"},
           {MediaError::run(""), "media.run", "ffmpeg 执行失败:"},
           {MediaError::decode_failed("文件里没有可解码的音轨"), "media.decode_failed",
            "无法解码音频:文件里没有可解码的音轨"},
           {MediaError::cancelled(), "media.cancelled", "已取消"},
           {MediaError::io(IoError::from_errno(ENOENT)), "media.io",
            "文件读写失败:No such file or directory (os error 2)"},
       }) {
    auto ce = c.error.to_command_error();
    EXPECT_EQ(ce.code, c.code);
    EXPECT_EQ(ce.message, c.message);
  }
}

TEST(MediaState, OneInstallationAtATimeAndTheSharedCancelFlag) {
  MediaState state;
  // A cancel that arrives while nothing is running must not stop the next installation.
  state.request_cancel();
  ASSERT_TRUE(state.begin_install());
  EXPECT_FALSE(state.cancel_flag()->load());  // starting clears an old request
  EXPECT_TRUE(state.installing());
  auto flag = state.cancel_flag();
  state.request_cancel();
  // The busy check has to come before the flag is cleared; the other way round, a second start
  // would undo the cancel just requested.
  auto busy = state.begin_install();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "media.install_busy");
  EXPECT_EQ(busy.error().message, "已有安装任务在进行");
  EXPECT_TRUE(flag->load());  // the refused call left the running one's flag alone
  state.end_install();
  EXPECT_FALSE(state.installing());
  // Arming clears the flag but hands out the same object, so a later request_cancel() still
  // reaches whoever took the pointer earlier. It does not count as an installation, which is why
  // begin_install() succeeds afterwards.
  auto armed = state.arm_cancel();
  EXPECT_EQ(armed, flag);
  EXPECT_FALSE(armed->load());
  EXPECT_TRUE(state.begin_install());
}

// The GUI toolkit sets the process locale from the desktop's: a decimal comma must not
// change a single ratio.
TEST(ProgressEvent, InstallPhasesAndRatiosInEveryLocale) {
  struct Case {
    Progress progress;
    std::string json;
  };
  // The ratio is the second number over the first: 25 / 100 = 0.25, while 250 / 100 is capped at
  // 1.0. With a total of 0 there is no division: 0 received gives 0.0 and 3 received gives 1.0. A
  // third number of 1 selects the mirror phase, and `true` selects "verify", which has no ratio.
  // 0.33333334 is the shortest text for one third as a float.
  const std::vector<Case> cases{
      {{100, 25, 0, false}, R"({"taskId":"ffmpeg-install","phase":"download","ratio":0.25})"},
      {{100, 250, 1, false}, R"({"taskId":"ffmpeg-install","phase":"download_mirror","ratio":1.0})"},
      {{0, 0, 0, false}, R"({"taskId":"ffmpeg-install","phase":"download","ratio":0.0})"},
      {{0, 3, 0, false}, R"({"taskId":"ffmpeg-install","phase":"download","ratio":1.0})"},
      {{100, 100, 0, true}, R"({"taskId":"ffmpeg-install","phase":"verify","ratio":null})"},
      {{3, 1, 0, false}, R"({"taskId":"ffmpeg-install","phase":"download","ratio":0.33333334})"},
      {{100'000, 3, 0, false}, R"({"taskId":"ffmpeg-install","phase":"download","ratio":3e-05})"},
  };
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale << " is missing: scripts/bootstrap generates it";
    for (const auto& c : cases) EXPECT_EQ(install_progress_event(c.progress).to_json().dump(), c.json) << locale;
  }
  // The locale belongs to the whole process, so it is put back for the tests that run after this
  // one.
  std::setlocale(LC_ALL, "C");
}

TEST(ProgressThrottle, AdmitsTheFirstTheFinalAndAboutTenASecond) {
  // With an interval of an hour, elapsed time cannot admit a value however slow the machine is:
  // 0.2 and 0.9 are held back, and 1.0 passes because it is final.
  ProgressThrottle throttle(std::chrono::hours(1));
  EXPECT_TRUE(throttle.admit(0.1f));
  EXPECT_FALSE(throttle.admit(0.2f));
  EXPECT_FALSE(throttle.admit(0.9f));
  EXPECT_TRUE(throttle.admit(1.0f));
}

}  // namespace
}  // namespace ostrel::media
