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

// The entry point of a module, looked up once per path.
std::expected<OstrelDecodeEntry, std::string> entry_of(const stdfs::path& module) {
  static std::mutex mutex;
  static std::map<stdfs::path, OstrelDecodeEntry> loaded;
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(module); it != loaded.end()) return it->second;
  auto found = module::open_entry(module, kDecodeEntryName);
  if (!found) return std::unexpected(found.error());
  auto* entry = reinterpret_cast<OstrelDecodeEntry>(*found);
  loaded.emplace(module, entry);
  return entry;
}

struct Outcome {
  const std::function<void(float)>* on_progress = nullptr;
  std::optional<MediaResult<std::uint64_t>> result;
};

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
  auto entry = entry_of(module);
  if (!entry) return std::unexpected(MediaError::decode_failed("内置解码器无法加载:" + entry.error()));
  Outcome outcome{&on_progress, std::nullopt};
  OstrelDecodeCall call{
      .source = source.c_str(),
      .destination = destination.c_str(),
      .cancel = &cancel,
      .context = &outcome,
      .progress = on_progress ? +[](void* c, float ratio) { (*static_cast<Outcome*>(c)->on_progress)(ratio); }
                              : nullptr,
      .warn = [](void*, const char* message) { log::warn(kLogTarget, "{}", message); },
      .done = [](void* c, std::uint64_t ms) { static_cast<Outcome*>(c)->result = ms; },
      .failed =
          [](void* c, int failure, const char* text) {
            static_cast<Outcome*>(c)->result = std::unexpected(failure_of(failure, text));
          },
  };
  (*entry)(&call);
  if (!outcome.result) return std::unexpected(MediaError::decode_failed("内置解码器没有给出结果"));
  return *outcome.result;
}

}  // namespace ostrel::media
