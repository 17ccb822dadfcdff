#pragma once

// Owner of one reference to a GObject.

#include <glib-object.h>

#include <utility>

namespace tavrune::shell {

template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a new object, a "transfer full" return).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Adds a reference of its own.
    static GObjectPtr ref(T* object) {
        if (object != nullptr) {
            g_object_ref(object);
        }
        return GObjectPtr(object);
    }

    GObjectPtr(const GObjectPtr& other) : GObjectPtr(ref(other.m_object).release()) {}
    GObjectPtr(GObjectPtr&& other) noexcept : m_object(other.release()) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectPtr() {
        if (m_object != nullptr) {
            g_object_unref(m_object);
        }
    }

    T* get() const { return m_object; }
    T* release() { return std::exchange(m_object, nullptr); }
    explicit operator bool() const { return m_object != nullptr; }

private:
    explicit GObjectPtr(T* object) : m_object(object) {}

    T* m_object = nullptr;
};

}  // namespace tavrune::shell
