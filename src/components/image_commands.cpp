// "plugin:image|..." and "plugin:resources|close": images the web application hands
// over for icons, held by resource id until it closes them.
#include "components/components.hpp"
#include "components/resource_table.hpp"

#include "ostrel/host/components/image.hpp"

#include <cstdint>

namespace ostrel::app::components {

// The one table behind every resource id, shared by images, menus and HTTP requests. It is created
// on first use and lives until the program exits. Async commands reach it off the UI thread, sync
// ones too.
host::ResourceTable& resource_table() {
  static host::ResourceTable table;
  return table;
}

std::string unknown_resource(host::ResourceTable::Id id) { return "no resource with id " + std::to_string(id); }

// The type is part of the lookup, so the id of a request or a menu item is not accepted as an
// image. The returned pointer shares ownership with the table.
std::expected<std::shared_ptr<host::RgbaImage>, std::string> held_image(host::ResourceTable::Id id) {
  if (auto found = resource_table().get<host::RgbaImage>(id)) return found;
  return std::unexpected("no image with id " + std::to_string(id));
}

namespace {

using Id = host::ResourceTable::Id;
using ImageResult = std::expected<Id, std::string>;

// Common end of the three ways to make an image: a failed decode passes its error on and uses up
// no id.
ImageResult hold(std::expected<host::RgbaImage, std::string> image) {
  if (!image) return std::unexpected(std::move(image.error()));
  return resource_table().add(std::make_shared<host::RgbaImage>(std::move(*image)));
}

ImageResult image_new(std::vector<std::uint8_t> rgba, std::int64_t width, std::int64_t height) {
  return hold(host::image_from_rgba(std::move(rgba), width, height));
}
ImageResult from_bytes(const std::vector<std::uint8_t>& bytes) {
  // The bytes are viewed in place as characters, not copied, so `bytes` must outlive this call.
  return hold(host::image_from_bytes({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
}
ImageResult from_path(const std::string& path) { return hold(host::image_from_file(path)); }

std::expected<json::Value, std::string> rgba(Id id) {
  auto found = held_image(id);
  if (!found) return std::unexpected(found.error());
  return json::Value((*found)->rgba);
}

std::expected<json::Value, std::string> size(Id id) {
  auto found = held_image(id);
  if (!found) return std::unexpected(found.error());
  return json::Value{{"width", (*found)->width}, {"height", (*found)->height}};
}

// Gives up the table's share of any kind of resource, not just images. A menu item that uses a
// closed image as its icon still holds its own share.
std::expected<void, std::string> close(Id id) {
  if (!resource_table().close(id)) return std::unexpected(unknown_resource(id));
  return {};
}

}  // namespace

void register_image(CommandTable& table) {
  // Decoding can take a while: off the UI thread.
  table.async("plugin:image|new", bind(image_new, req<std::vector<std::uint8_t>>("rgba"), req<std::int64_t>("width"),
                                       req<std::int64_t>("height")));
  table.async("plugin:image|from_bytes", bind(from_bytes, req<std::vector<std::uint8_t>>("bytes")));
  table.async("plugin:image|from_path", bind(from_path, req<std::string>("path")));
  // Turning all the pixels into JSON grows with the image, unlike "size", which reads two numbers
  // and stays sync.
  table.async("plugin:image|rgba", bind(rgba, req<Id>("rid")));
  table.sync("plugin:image|size", bind(size, req<Id>("rid")));
  table.sync("plugin:resources|close", bind(close, req<Id>("rid")));
}

}  // namespace ostrel::app::components
