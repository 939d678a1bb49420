// The manifest compiled into the program, from the archive ostrel_media_manifest.
#pragma once

namespace ostrel::media {

extern const char* const kBundledManifest;

}  // namespace ostrel::media
