/*
 * Calls the built-in decoder, which lives in a loadable module, and turns its callbacks into
 * MediaResult values. Both public calls get an entry point from the cache in entry_of, fill a
 * plain call record with borrowed paths and captureless lambdas, and pass a result slot as the
 * context. The slot starts empty and is filled by done or failed, so a module that returns without
 * reporting is told apart from one that reports 0 ms.
 */
#include "ostrel/media/decode.hpp"

#include "decoder/abi.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/module.hpp"

#include <map>
#include <mutex>
#include <string>

namespace ostrel::media {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kLogTarget = "ostrel_media::decode";

// An entry point of a module, looked up once per path and name.
template <class Entry>
std::expected<Entry, std::string> entry_of(const stdfs::path& module, const char* name) {
  // These statics exist once per Entry type, so a cached pointer is cast back to the type it was
  // first requested as. Failed lookups are not stored, and a later call tries again.
  static std::mutex mutex;
  static std::map<std::pair<stdfs::path, std::string>, void*> loaded;
  // Held across the lookup as well, so two threads asking for the same entry cannot both open it.
  std::lock_guard lock(mutex);
  auto key = std::make_pair(module, std::string(name));
  if (auto it = loaded.find(key); it != loaded.end()) return reinterpret_cast<Entry>(it->second);
  auto found = module::open_entry(module, name);
  if (!found) return std::unexpected(found.error());
  loaded.emplace(std::move(key), *found);
  return reinterpret_cast<Entry>(*found);
}

// Context for the decode callbacks. It borrows the caller's progress function and must stay alive
// until the entry point returns.
struct Outcome {
  const std::function<void(float)>* on_progress = nullptr;
  std::optional<MediaResult<std::uint64_t>> result;
};

// An unknown failure number counts as a decode failure, so it still reaches the caller as an
// error. A cancellation drops the module's text.
MediaError failure_of(int failure, const char* text) {
  switch (failure) {
    case kOstrelDecodeIo: return MediaError{MediaError::Kind::Io, text};
    case kOstrelDecodeCancelled: return MediaError::cancelled();
    default: return MediaError::decode_failed(text);
  }
}

}  // namespace

stdfs::path decoder_module() {
  return module::file(OSTREL_DECODER_MODULE_INSTALLED, OSTREL_DECODER_MODULE_BUILT, OSTREL_DECODER_MODULE_BUILD_ROOT);
}

MediaResult<std::uint64_t> decode_to_wav(const stdfs::path& module, const stdfs::path& source,
                                         const stdfs::path& destination, const std::atomic<bool>& cancel,
                                         const std::function<void(float)>& on_progress) {
  auto entry = entry_of<OstrelDecodeEntry>(module, kDecodeEntryName);
  if (!entry) return std::unexpected(MediaError::decode_failed("内置解码器无法加载:" + entry.error()));
  Outcome outcome{&on_progress, std::nullopt};
  // The record borrows the path strings, the flag and the outcome, none of which is copied here.
  // The lambdas capture nothing because they must convert to plain function pointers; their state
  // comes back through the context pointer.
  OstrelDecodeCall call{
      .source = source.c_str(),
      .destination = destination.c_str(),
      .cancel = &cancel,
      .context = &outcome,
      .progress =
          on_progress ? +[](void* c, float ratio) { (*static_cast<Outcome*>(c)->on_progress)(ratio); } : nullptr,
      .warn = [](void*, const char* message) { log::warn(kLogTarget, "{}", message); },
      .done = [](void* c, std::uint64_t ms) { static_cast<Outcome*>(c)->result = ms; },
      .failed = [](void* c, int failure,
                   const char* text) { static_cast<Outcome*>(c)->result = std::unexpected(failure_of(failure, text)); },
  };
  (*entry)(&call);
  if (!outcome.result) return std::unexpected(MediaError::decode_failed("内置解码器没有给出结果"));
  return *outcome.result;
}

MediaResult<std::uint64_t> probe_duration_ms(const stdfs::path& module, const stdfs::path& source) {
  auto entry = entry_of<OstrelProbeEntry>(module, kProbeEntryName);
  if (!entry) return std::unexpected(MediaError::decode_failed("内置解码器无法加载:" + entry.error()));
  // The callbacks cast the context back to exactly this type, so a change of the type here must be
  // made in both casts too.
  std::optional<MediaResult<std::uint64_t>> result;
  OstrelProbeCall call{
      .source = source.c_str(),
      .context = &result,
      .done = [](void* c, std::uint64_t ms) { *static_cast<std::optional<MediaResult<std::uint64_t>>*>(c) = ms; },
      .failed =
          [](void* c, int failure, const char* text) {
            *static_cast<std::optional<MediaResult<std::uint64_t>>*>(c) = std::unexpected(failure_of(failure, text));
          },
  };
  (*entry)(&call);
  if (!result) return std::unexpected(MediaError::decode_failed("内置解码器没有给出结果"));
  return *result;
}

}  // namespace ostrel::media
