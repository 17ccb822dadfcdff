#pragma once

// Owns one reference to a GObject.

#include <glib-object.h>

#include <utility>

namespace tavrune::shell {

template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;

    // Takes over a reference the caller owns, such as a constructor's result.
    static GObjectPtr adopt(T* object) {
        GObjectPtr owner;
        owner.m_object = object;
        return owner;
    }
    // Takes a reference of its own.
    static GObjectPtr share(T* object) {
        if (object != nullptr) {
            g_object_ref(object);
        }
        return adopt(object);
    }

    GObjectPtr(const GObjectPtr& other) : m_object(other.m_object) {
        if (m_object != nullptr) {
            g_object_ref(m_object);
        }
    }
    GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset() {
        if (m_object != nullptr) {
            g_object_unref(std::exchange(m_object, nullptr));
        }
    }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

}  // namespace tavrune::shell
