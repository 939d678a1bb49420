// A store file holding a library of recordings, as the whole-program benchmarks seed the
// client with it, and recordings_list's answer for its rows as the bridge hands it over.
#pragma once

#include "ostrel/store/store.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::e2e::bench {

struct LibraryShape {
  int recordings = 10'000;
  // The newest of them are still WAV files in the folder given to library_file(),
  // pending a transcode; the others have their upload MP3.
  int pending_transcodes = 300;
  int upload_tasks = 1'000;
};

// The bytes of a store file with that library, two tracks per recording.
std::string library_file(const LibraryShape& shape, const std::filesystem::path& wav_dir);

// Half a second of 16 kHz mono silence for each recording pending a transcode, in a
// folder of its own emptied first (a run before may have transcoded it).
void write_pending_wavs(const LibraryShape& shape, const std::filesystem::path& wav_dir);

// The envelope of recordings_list's answer for these rows, as the bridge's reply makes it
// (UTF-8; the window hands WebKit its host::ascii_envelope).
std::string answer_envelope(const std::vector<store::Recording>& rows);

}  // namespace ostrel::e2e::bench
