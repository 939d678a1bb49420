// The process's one table of what the web application holds by id (images, HTTP
// requests); "plugin:resources|close" closes any of them.
#pragma once

#include "ostrel/host/components/image.hpp"
#include "ostrel/host/components/resources.hpp"

#include <expected>
#include <memory>

#include <string>

namespace ostrel::app::components {

host::ResourceTable& resource_table();

// The text that answers an id that names nothing (or something of another kind).
std::string unknown_resource(host::ResourceTable::Id id);

// The image of that id, or "no image with id N".
std::expected<std::shared_ptr<host::RgbaImage>, std::string> held_image(host::ResourceTable::Id id);

}  // namespace ostrel::app::components
