// Which window title names the meeting: each title cleaned of the browser's and the
// meeting service's own words, and only an unambiguous one kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::meeting {

// The longest title kept, in code points.
inline constexpr std::size_t kMaxTitleCodePoints = 200;

// One title without browser suffixes and meeting-service names, or none when what is
// left is no meeting's name. A browser window counts only when it carried a service
// name with a separator.
std::optional<std::string> clean_title(std::string_view title, bool browser, std::string_view app_name);

// The one distinct cleaned title among `titles`, or none when there is none or several.
std::optional<std::string> select_title(std::vector<std::string> titles, bool browser, std::string_view app_name);

}  // namespace ostrel::meeting
