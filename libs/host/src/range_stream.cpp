#include "range_stream.hpp"

#include <algorithm>

namespace ostrel::host {
namespace {

struct RangeStream {
  GInputStream parent;
  GInputStream* base;
  std::uint64_t remaining;
  std::uint64_t since_drain;
  Drain* drain;
};

struct RangeStreamClass {
  GInputStreamClass parent_class;
};

GType range_stream_get_type();

#define OSTREL_RANGE_STREAM(o) (G_TYPE_CHECK_INSTANCE_CAST((o), range_stream_get_type(), RangeStream))

G_DEFINE_TYPE(RangeStream, range_stream, G_TYPE_INPUT_STREAM)

gssize range_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = OSTREL_RANGE_STREAM(stream);
  if (self->remaining == 0) return 0;
  if (self->drain && self->since_drain >= kDrainEvery) {
    (*self->drain)(std::chrono::seconds(30));
    self->since_drain = 0;
  }
  const gsize want = static_cast<gsize>(std::min<std::uint64_t>(count, self->remaining));
  gssize got = g_input_stream_read(self->base, buffer, want, cancellable, error);
  if (got > 0) {
    self->remaining -= static_cast<std::uint64_t>(got);
    self->since_drain += static_cast<std::uint64_t>(got);
  }
  return got;
}

gboolean range_stream_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
  return g_input_stream_close(OSTREL_RANGE_STREAM(stream)->base, cancellable, error);
}

void range_stream_finalize(GObject* object) {
  auto* self = OSTREL_RANGE_STREAM(object);
  g_clear_object(&self->base);
  delete self->drain;
  self->drain = nullptr;
  G_OBJECT_CLASS(range_stream_parent_class)->finalize(object);
}

void range_stream_class_init(RangeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = range_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = range_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = range_stream_close;
}

void range_stream_init(RangeStream* self) {
  self->base = nullptr;
  self->remaining = 0;
  self->since_drain = 0;
  self->drain = nullptr;
}

}  // namespace

GInputStream* range_stream_new(GInputStream* base, std::uint64_t length, Drain drain) {
  auto* self = OSTREL_RANGE_STREAM(g_object_new(range_stream_get_type(), nullptr));
  self->base = G_INPUT_STREAM(g_object_ref(base));
  self->remaining = length;
  if (drain) self->drain = new Drain(std::move(drain));
  return G_INPUT_STREAM(self);
}

}  // namespace ostrel::host
