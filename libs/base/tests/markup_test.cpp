/*
 * Checks that escape_text turns any bytes into text a markup parser shows literally.
 */
#include "ostrel/base/markup.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Markup, EscapesWhatAMarkupParserWouldInterpret) {
  // Existing entities are escaped again, tab and line breaks stay, and other controls become
  // numeric references. NUL and each malformed byte become U+FFFD instead.
  const struct {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"plain text", "plain text"},
      {"<b>bold</b> & <a href=\"x\">link</a>",
       "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=&quot;x&quot;&gt;link&lt;/a&gt;"},
      {"it's", "it&#39;s"},
      {"&amp;", "&amp;amp;"},
      {"周会 — 腾讯会议", "周会 — 腾讯会议"},
      {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
      {"bell\x07 esc\x1b del\x7f", "bell&#x7; esc&#x1b; del&#x7f;"},
      {"c1 \xC2\x85", "c1 &#x85;"},
      {std::string_view("nul\0x", 5), "nul\xEF\xBF\xBDx"},
      {"bad \xFF\xC3 end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(markup::escape_text(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace ostrel
