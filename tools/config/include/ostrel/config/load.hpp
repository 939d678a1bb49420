// Reading and checking the data files. Every error names the file and the item.
#pragma once

#include "ostrel/config/model.hpp"

#include <filesystem>
#include <vector>

namespace ostrel::config {

// One manifest file: {"component", "commands", "permissions"?, "default"}. The pair
// rule makes two permissions of every command; "permissions" adds irregular ones.
Result<Manifest> load_manifest(const std::filesystem::path& file);

// A plugin's own permission files in one folder: every "<name>.json" but
// "default.json" holds {"commands", "permissions"?}; "default.json" holds {"default"}.
Result<Manifest> load_plugin_permissions(const std::string& component, const std::filesystem::path& folder);

// Merges manifests into the map; a component given twice is an error.
Result<ManifestMap> collect_manifests(std::vector<Manifest> manifests);

// Every group member must name an existing permission or group, and no group may
// reach itself.
Result<void> check_references(const ManifestMap& manifests);

Result<GrantDefinition> load_grant(const std::filesystem::path& file);

// The grants resolved against the manifests, definitions in the given order.
Result<Resolved> resolve(const ManifestMap& manifests, const std::vector<GrantDefinition>& grants);

// config/shell.json with every default filled in; the icons are read relative to
// its folder; the updater entry comes from `update` when both settings are given.
Result<ShellData> load_shell(const std::filesystem::path& file, const UpdateSettings& update);

// Everything the tool reads, in one pass: shell.json, every manifest of manifests/,
// the plugins' own folders, and the grant definitions in the order given.
struct Inputs {
  std::filesystem::path config;
  std::vector<std::pair<std::string, std::filesystem::path>> plugins;
  std::vector<std::filesystem::path> grants;
  UpdateSettings update;
  bool dev_server = false;
};
Result<Everything> load_everything(const Inputs& inputs);

// A PNG decoded to 8-bit RGBA.
struct Rgba {
  std::vector<unsigned char> pixels;
  int width = 0;
  int height = 0;
};
std::expected<Rgba, std::string> decode_png(const std::filesystem::path& file);

}  // namespace ostrel::config
