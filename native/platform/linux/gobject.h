// Ownership helpers for GLib/GObject resources.
#pragma once

#include <glib-object.h>

#include <memory>

namespace vl {

// Deleters that let std::unique_ptr give back GLib resources, each kind through its own release
// call. A holder gives up exactly one reference or allocation, so wrap only a pointer whose
// reference the caller owns.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct GObjectDeleter {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
struct GErrorDeleter {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
struct GVariantDeleter {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

}  // namespace vl
