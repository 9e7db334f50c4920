#pragma once
#include <gio/gio.h>

#include <string>
#include <utility>

namespace zilt::glib {

// Owns what GLib hands out and frees it with `Free`: a GVariant, a GError, a text.
template <typename T, void (*Free)(T*)>
class Owned {
  public:
    Owned() = default;
    explicit Owned(T* owned) : p_(owned) {}
    Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For a C function's out-parameter; what was held is let go first.
    T** out() {
        reset();
        return &p_;
    }
    T* release() { return std::exchange(p_, nullptr); }
    void reset(T* owned = nullptr) {
        if (p_) Free(p_);
        p_ = owned;
    }

  private:
    T* p_ = nullptr;
};

inline void free_text(gchar* text) { g_free(text); }

using Variant = Owned<GVariant, g_variant_unref>;
using Error = Owned<GError, g_error_free>;
using Text = Owned<gchar, free_text>;

// A GObject reference; a copy takes another.
template <typename T>
class Object {
  public:
    Object() = default;
    explicit Object(T* owned) : p_(owned) {}
    Object(const Object& other)
        : p_(other.p_ ? static_cast<T*>(g_object_ref(other.p_)) : nullptr) {}
    Object(Object&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Object& operator=(Object other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Object() {
        if (p_) g_object_unref(p_);
    }

    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset(T* owned = nullptr) { *this = Object(owned); }

  private:
    T* p_ = nullptr;
};

// Another reference to `object`, which stays the caller's.
template <typename T>
Object<T> ref(T* object) {
    return Object<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Takes a reference to `value`, floating or not: arguments that may never
// reach the call that would have consumed them.
inline Variant sink(GVariant* value) {
    return Variant(value ? g_variant_ref_sink(value) : nullptr);
}

inline std::string text(const Error& error) { return error ? error->message : "unknown error"; }

}  // namespace zilt::glib
