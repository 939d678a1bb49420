// The texts of the desktop entries in every language the application speaks
// (config/desktop_entry.json), for the entries the client writes itself.
#pragma once

#include "ostrel/host/desktop_entry.hpp"

#include <vector>

namespace ostrel::app::desktop_texts {

std::vector<host::desktop_entry::LocalizedText> comment();

}  // namespace ostrel::app::desktop_texts
