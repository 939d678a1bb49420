// A GLib, GTK or WebKit handle kept in a C++ object or container. It owns one
// reference and gives it back with its type's release function when the owner goes;
// `reset(p)` adopts a reference and `release()` hands it on. A handle whose life is one
// scope is held with g_autoptr / g_autofree instead.
#pragma once

#include <glib-object.h>

#include <memory>

namespace ostrel::host {

template <auto Release>
struct GlibRelease {
  template <class T>
  void operator()(T* handle) const {
    Release(handle);
  }
};

// For example GlibPtr<GMainLoop, g_main_loop_unref>.
template <class T, auto Release>
using GlibPtr = std::unique_ptr<T, GlibRelease<Release>>;

template <class T>
using GObjectPtr = GlibPtr<T, g_object_unref>;

}  // namespace ostrel::host
