// The client's store file as the shell's tests prepare and read it: a file made here
// and placed in the home before the start, and settings read back while it runs.
#pragma once

#include "harness.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/store/store.hpp"

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel::e2e {

// Where the client keeps its store, relative to the home folder.
inline constexpr const char* kStorePath = "data/app.ostrel.client/ostrel.db";

// The bytes of a store file that `fill` has written to.
inline std::string store_file(const std::function<void(store::Store&)>& fill) {
  TempDir dir;
  {
    auto store = store::Store::open(dir.path / "ostrel.db");
    if (!store) throw std::runtime_error(store.error().message());
    fill(**store);
  }
  return fs::read_file(dir.path / "ostrel.db").value_or("");
}

// A store file holding these settings (key to JSON text), as a client would find it.
inline std::string store_with(const std::map<std::string, std::string>& settings) {
  return store_file([&](store::Store& store) {
    for (const auto& [key, value] : settings)
      if (!store.set_setting_text(key, value)) throw std::runtime_error("cannot store " + key);
  });
}

inline std::optional<json::Value> stored_setting(const AppProcess& app, const std::string& key) {
  auto store = store::Store::open(app.data_dir() / "ostrel.db");
  if (!store) return std::nullopt;
  auto text = (*store)->get_setting_text(key);
  if (!text || !*text) return std::nullopt;
  return json::parse_strict(**text).value_or(json::Value());
}

}  // namespace ostrel::e2e
