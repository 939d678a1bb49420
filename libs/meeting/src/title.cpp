/*
 * Reduces window titles to the name of the meeting, or to none when they do not give a clear one.
 * clean_title() takes browser and service names off the ends of one title and then refuses what is
 * left if it is generic, too long or not plain text. select_title() runs it over a list of titles
 * and answers only when exactly one distinct result remains.
 */
#include "ostrel/meeting/title.hpp"

#include "ostrel/base/ascii.hpp"
#include "ostrel/base/unicode.hpp"

#include <algorithm>
#include <array>

namespace ostrel::meeting {
namespace {

constexpr std::array<std::string_view, 5> kBrowserSuffixes{" - Google Chrome", " - Microsoft Edge",
                                                           " \u2014 Mozilla Firefox", " - Brave", " - Safari"};

constexpr std::array<std::string_view, 14> kServiceTokens{
    "Google Meet",     "Meet",   "Zoom Meeting", "Zoom",     "Microsoft Teams",
    "Webex",           "Slack",  "腾讯会议",     "飞书会议", "钉钉",
    "Tencent Meeting", "Feishu", "Lark",         "DingTalk"};

constexpr std::array<std::string_view, 4> kSeparators{" - ", " | ", " \u2014 ", " \u2013 "};

constexpr std::array<std::string_view, 11> kReservedWords{"meeting",  "meetings",       "home",         "chat",
                                                          "calendar", "zoom workplace", "zoom meeting", "会议",
                                                          "首页",     "聊天",           "日历"};

// U+0000 to U+001F, U+007F, and U+0080 to U+009F (encoded as C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) return true;
    // In UTF-8 the byte C2 occurs only as the first of two, so looking at single bytes cannot
    // misread the middle of another character. U+00A0, encoded as C2 A0, passes.
    if (b == 0xc2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// Compares the whole text, ignoring ASCII case: "Zoom Meeting" is refused, "Zoom Meeting notes" is
// not.
bool is_reserved(std::string_view text, std::string_view app_name) {
  if (ascii::iequals(text, app_name)) return true;
  auto equal = [&](std::string_view word) { return ascii::iequals(text, word); };
  return std::any_of(kServiceTokens.begin(), kServiceTokens.end(), equal) ||
         std::any_of(kReservedWords.begin(), kReservedWords.end(), equal);
}

}  // namespace

std::optional<std::string> clean_title(std::string_view title, bool browser, std::string_view app_name) {
  std::string_view text = unicode::trim_white_space(title);
  if (text.empty()) return std::nullopt;
  for (auto suffix : kBrowserSuffixes) {
    if (text.ends_with(suffix)) text = unicode::trim_white_space(text.substr(0, text.size() - suffix.size()));
  }
  bool stripped = false;
  // Stripping goes on after a hit, so several names can go: "Zoom - Standup | Slack" becomes
  // "Standup | Slack" at Zoom and "Standup" at Slack.
  for (auto token : kServiceTokens) {
    for (auto separator : kSeparators) {
      const auto length = separator.size() + token.size();
      // Keeps the subtraction below from wrapping around when the text is shorter than separator
      // and token together.
      if (text.size() < length) continue;
      // The separator is required, so "Project Zoom" keeps its last word.
      if (text.ends_with(token) && text.substr(text.size() - length, separator.size()) == separator) {
        text = unicode::trim_white_space(text.substr(0, text.size() - length));
        stripped = true;
      } else if (text.starts_with(token) && text.substr(token.size(), separator.size()) == separator) {
        text = unicode::trim_white_space(text.substr(length));
        stripped = true;
      }
    }
  }
  // A browser window can show any page; only a service name in the title marks it as a meeting.
  // "News - Google Chrome" gives none.
  if (browser && !stripped) return std::nullopt;
  // These checks look at the stripped text: "Home - Zoom" has become "Home" by now and is refused
  // as reserved.
  if (text.empty() || unicode::code_points(text) > kMaxTitleCodePoints || has_control_character(text) ||
      is_reserved(text, app_name) || text.find("://") != std::string_view::npos)
    return std::nullopt;
  return std::string(text);
}

std::optional<std::string> select_title(std::vector<std::string> titles, bool browser, std::string_view app_name) {
  std::vector<std::string> kept;
  for (const auto& title : titles)
    if (auto cleaned = clean_title(title, browser, app_name)) kept.push_back(std::move(*cleaned));
  // unique removes equal neighbours only, hence the sort. "Standup - Zoom" and "Zoom - Standup"
  // both clean to "Standup" and count once.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  // Two different names leave no way to tell which is the meeting, so the answer is none, as for
  // an empty list.
  if (kept.size() != 1) return std::nullopt;
  return std::move(kept.front());
}

}  // namespace ostrel::meeting
