// The registry of live handles. A HANDLE is a number the registry issued,
// never an address: a stale or made-up handle is looked up, not followed.
#pragma once

#include <memory>

#include "win32.h"

namespace win32compat {

enum class Kind { File, Mapping, Find };

class Object {
 public:
  explicit Object(Kind kind) : kind_(kind) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  Kind kind() const { return kind_; }

  // Releases what the object holds; runs once, when its handle is closed.
  // Answers NO_ERROR or the Win32 error to report.
  virtual DWORD close() = 0;

 private:
  const Kind kind_;
};

// Issues a new handle for `object`; NULL when out of memory.
HANDLE add_handle(std::shared_ptr<Object> object);

// The live object behind `handle` if it is of `kind`, else empty.
std::shared_ptr<Object> find_handle(HANDLE handle, Kind kind);

// Takes `handle` out of the registry; empty when it was not live.
std::shared_ptr<Object> remove_handle(HANDLE handle);

template <class T>
std::shared_ptr<T> find_as(HANDLE handle) {
  return std::static_pointer_cast<T>(find_handle(handle, T::kKind));
}

// The live object behind `handle` if it is of `kind`, else null, through a
// one-entry cache per thread that any added or removed handle invalidates:
// the repeated lookup of one handle takes no lock and touches no reference
// count. The object stays allocated until the calling thread looks up
// another handle (the cache holds it), so a handle closed meanwhile by
// another thread leaves an object whose close() has run, which its users
// check under their own lock.
Object* find_handle_cached(HANDLE handle, Kind kind);

template <class T>
T* find_cached_as(HANDLE handle) {
  return static_cast<T*>(find_handle_cached(handle, T::kKind));
}

}  // namespace win32compat
