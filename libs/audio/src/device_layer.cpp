#include "ostrel/audio/device_layer.hpp"

namespace ostrel::audio::device {

std::unique_ptr<Host> default_host() {
  if (auto host = pulse_host()) return host;
  return alsa_host();
}

std::string_view short_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      break;
  }
  return "F64";
}

}  // namespace ostrel::audio::device
