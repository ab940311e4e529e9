// Cleanup held by a scope: every open, reference and heap block taken in a
// function is released on every return path by the destructor of a guard,
// not by hand before each return.  Freestanding and exception-free; guards
// are neither copied nor moved except where a type says so, so a release
// runs exactly once.
//
// A guard that hands its resource on (an open file kept by the caller, a
// module reference held until close) says so with release() or keep().
#ifndef LUMO_GUARD_H
#define LUMO_GUARD_H 1

#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/mm.h>

namespace lumo {

// Runs f when the scope ends, unless disarmed first.
template <typename F> class scope_guard {
public:
  explicit scope_guard(F f) : f_(f) {}
  ~scope_guard() {
    if (armed_)
      f_();
  }
  scope_guard(const scope_guard &) = delete;
  scope_guard &operator=(const scope_guard &) = delete;

  void disarm() { armed_ = false; }

private:
  F f_;
  bool armed_ = true;
};

// Parks the pending error for the scope: whatever runs inside may fail or
// clear the error, and the error from before comes back at the end.
class saved_error {
public:
  saved_error() { lumo_error_push(); }
  ~saved_error() { lumo_error_pop(); }
  saved_error(const saved_error &) = delete;
  saved_error &operator=(const saved_error &) = delete;
};

// A reference on a plug-in (and so on its dependencies) for the scope.
// keep() leaves it taken, for an object that outlives the call, such as an
// open file whose close drops it.
class module_ref {
public:
  explicit module_ref(lumo_dl_t mod) : mod_(mod) { lumo_dl_ref(mod_); }
  ~module_ref() { lumo_dl_unref(mod_); }
  module_ref(const module_ref &) = delete;
  module_ref &operator=(const module_ref &) = delete;

  void keep() { mod_ = nullptr; }

private:
  lumo_dl_t mod_;
};

// The sole owner of one object released by Free when the scope ends; it
// may be moved on, and release() hands it to the caller.
template <typename T, auto Free> class owner {
public:
  owner() = default;
  explicit owner(T *p) : p_(p) {}
  ~owner() { reset(); }
  owner(owner &&other) : p_(other.release()) {}
  owner &operator=(owner &&other) {
    reset(other.release());
    return *this;
  }
  owner(const owner &) = delete;
  owner &operator=(const owner &) = delete;

  T *get() const { return p_; }
  T *operator->() const { return p_; }
  T &operator*() const { return *p_; }
  T &operator[](lumo_size_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }

  T *release() {
    T *p = p_;
    p_ = nullptr;
    return p;
  }
  void reset(T *p = nullptr) {
    if (p_)
      Free(p_);
    p_ = p;
  }

private:
  T *p_ = nullptr;
};

// A block from the loader's heap.
template <typename T> using heap_ptr = owner<T, lumo_free>;

// Closing a handle keeps the pending error: the close never replaces the
// error that ended the scope.
template <typename T, auto Close> void close_keeping_error(T *p) {
  saved_error keep;
  Close(p);
}

// An open handle closed by Close, such as a file, device or disk.
template <typename T, auto Close> using handle = owner<T, close_keeping_error<T, Close>>;

} // namespace lumo

#endif
