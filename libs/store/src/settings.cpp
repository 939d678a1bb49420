// The settings table and the bodies of the settings commands.
#include "ostrel/store/settings_commands.hpp"

#include "rows.hpp"

#include <algorithm>

namespace ostrel::store {

// An outer error means the statement failed; an empty optional inside a good result means there
// was no row for the key. The lease is declared before the statement, so on return the statement
// is destroyed while the lease is still held.
StoreResult<std::optional<std::string>> Store::get_setting_text(std::string_view key) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease, "SELECT value_json FROM setting WHERE key = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, key);
  return rows::first<std::string>(*stmt, [](sqlite::Statement& s) { return s.text(0); });
}

// Stores the text as given and replaces the value of an existing key; the form of the key and the
// size limit are checked in settings_set, not here.
StoreResult<void> Store::set_setting_text(std::string_view key, std::string_view value_json) {
  auto lease = conn();
  auto stmt = rows::prepare(*lease,
                            "INSERT INTO setting (key, value_json) VALUES (?1, ?2) "
                            "ON CONFLICT (key) DO UPDATE SET value_json = excluded.value_json");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, key).bind(2, value_json);
  return rows::run(*stmt);
}

// Takes 1 to 64 bytes: "ui.theme-2" passes, "UI.theme" fails on its capitals. Empty needs its own
// test, since all_of is true for an empty range.
bool valid_settings_key(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  return std::ranges::all_of(
      key, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'; });
}

namespace {
CommandError bad_key() { return {"settings.bad_key", "无效的设置键"}; }
CommandError too_large() { return {"settings.too_large", "设置值过大:JSON 文本超过 1 MiB"}; }
}  // namespace

CommandResult<json::Value> settings_get(Store& store, std::string_view key) {
  if (!valid_settings_key(key)) return std::unexpected(bad_key());
  auto value = store.get_setting<json::Value>(key);
  if (!value) return std::unexpected(value.error().to_command_error());
  // A key without a row reads as JSON null, the same answer as for a stored null.
  return value->value_or(json::Value(nullptr));
}

CommandResult<json::Value> settings_set(Store& store, std::string_view key, const json::Value& value) {
  if (!valid_settings_key(key)) return std::unexpected(bad_key());
  auto text = dump_json(value);
  if (!text) return std::unexpected(text.error().to_command_error());
  // The limit counts bytes of the serialised text, so it can only be tested after the dump; a text
  // of exactly the limit is still stored.
  if (text->size() > kMaxSettingValueBytes) return std::unexpected(too_large());
  if (auto r = store.set_setting_text(key, *text); !r) return std::unexpected(r.error().to_command_error());
  return json::Value(nullptr);
}

}  // namespace ostrel::store
