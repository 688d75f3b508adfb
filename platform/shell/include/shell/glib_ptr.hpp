#pragma once
// Ownership of GLib objects and of the data handed to GLib callbacks, in types.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace shell {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* pointer) const {
    if (pointer) Release(pointer);
  }
};

// Holds one reference (or the ownership) of a GLib value; `Release` gives it back. For members and
// for values that leave a scope; a local that ends with its scope may use g_autoptr instead.
template <class T, auto Release = g_object_unref>
using GPtr = std::unique_ptr<T, Releaser<Release>>;

// Takes a new reference to `object`.
template <class T>
GPtr<T> add_ref(T* object) {
  return GPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Data that travels through a GLib callback's `gpointer`: made by `give`, owned again by `take`
// in the callback that ends the trip (or by `destroy`, as the GDestroyNotify of a source or a
// signal), so each piece is freed exactly once.
template <class T>
struct CallbackData {
  template <class... Args>
  static gpointer give(Args&&... args) {
    return new T{std::forward<Args>(args)...};
  }
  static gpointer give(std::unique_ptr<T> data) { return data.release(); }
  static std::unique_ptr<T> take(gpointer data) { return std::unique_ptr<T>(static_cast<T*>(data)); }
  static T& peek(gpointer data) { return *static_cast<T*>(data); }
  static void destroy(gpointer data) { take(data); }
  static void destroy_closure(gpointer data, GClosure*) { take(data); }
};

}  // namespace shell
