// The desktop's handler of the application's deep links for a client that the package
// did not install (one run from its build folder): a per-user desktop entry for that
// executable, made the scheme's handler through the user's MIME associations
// (mimeapps.list) when the desktop knows no handler, so that a browser can hand a
// sign-in back to it. A handler the user or the package set is never replaced.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::host::scheme_handler {

struct Client {
  std::string identifier;            // the application id; the package's entry is "<identifier>.desktop"
  std::string name;                  // the product name
  std::filesystem::path executable;  // absolute
  std::string scheme;                // "ostrel"
};

// The package's executable: its prefix (the folder above bin/) holds the package's
// desktop entry.
bool packaged(const Client& client);

// The per-user entry's desktop file id, "<identifier>.build.desktop": apart from the
// package's, which it must not hide.
std::string entry_id(const Client& client);
std::string entry_text(const Client& client);

enum class Outcome {
  Registered,  // there was no handler: ours is written and made the default
  Ours,        // ours already; rewritten when it named another executable
  Other,       // someone else's, left alone
};
struct Registration {
  Outcome outcome;
  std::string handler;  // the desktop file id of the handler now
};

// Blocking (reads the desktop's application folders): the rule above. The error names
// what could not be written.
std::expected<Registration, std::string> ensure_registered(const Client& client);

}  // namespace ostrel::host::scheme_handler
