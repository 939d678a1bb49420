// Room kept aside in a recording's folder while it captures. When the disk fills up,
// the tracks stop where they are, and the room given back is what finishing needs:
// the store's writes that end the recording. The tracks' own headers need none, they
// are rewritten in place.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ostrel::recorder {

// A few store transactions' worth of journal pages, with ample margin.
inline constexpr std::uint64_t kSpaceReserveBytes = 256 * 1024;

// Best effort: a folder without room for it records all the same.
void reserve_space(const std::filesystem::path& dir);
// Gives the room back; nothing when there is none or the folder does not lie inside
// `recordings_dir`.
void release_space(const std::filesystem::path& dir, const std::filesystem::path& recordings_dir);

}  // namespace ostrel::recorder
