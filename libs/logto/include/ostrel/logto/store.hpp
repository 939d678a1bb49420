// Where the sign-in state lives between runs: one small file, replaced whole.
#pragma once

#include "ostrel/base/io.hpp"
#include "ostrel/logto/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::logto {

class Store {
 public:
  virtual ~Store() = default;
  // The file's text; none when there is no file.
  virtual Result<std::optional<std::string>> load() const = 0;
  // Replaces the file with `bytes`.
  virtual Result<void> save(std::string_view bytes) const = 0;
  // Removes the file; a missing one is success.
  virtual Result<void> clear() const = 0;
};

// "存储错误:" and the system's text.
LogtoError storage_err(const IoError& error);

// The token file, readable by its owner only, in a folder only its owner may enter.
// It is written under the name with ".tmp" in place of its extension and moved into
// place, so it is always the old or the new content.
class FileStore : public Store {
 public:
  explicit FileStore(std::filesystem::path path);

  Result<std::optional<std::string>> load() const override;
  Result<void> save(std::string_view bytes) const override;
  Result<void> clear() const override;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path temporary_path() const;

 private:
  std::filesystem::path path_;
};

}  // namespace ostrel::logto
