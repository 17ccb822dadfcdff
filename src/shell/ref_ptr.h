#pragma once

// The one owner of counted references to GLib's objects: one reference to a GObject
// (`GObjectPtr<T>`) or to a GVariant (`VariantPtr`). A copy takes a reference of its own; an
// owner drops its reference when it goes away. Scratch values that live within one scope take
// g_autoptr instead.

#include <glib-object.h>

#include <utility>

namespace tavrune::shell {

template <typename T, auto Ref, auto RefSink, auto Unref>
class RefPtr {
public:
    RefPtr() = default;

    // Takes over a reference the caller owns, such as a constructor's result.
    static RefPtr adopt(T* object) {
        RefPtr owner;
        owner.m_object = object;
        return owner;
    }
    // Takes a reference of its own.
    static RefPtr share(T* object) {
        if (object != nullptr) {
            Ref(object);
        }
        return adopt(object);
    }
    // Sinks a floating reference (or takes a reference of its own to a plain one) and owns it.
    static RefPtr sink(T* object) {
        if (object != nullptr) {
            RefSink(object);
        }
        return adopt(object);
    }

    RefPtr(const RefPtr& other) : m_object(other.m_object) {
        if (m_object != nullptr) {
            Ref(m_object);
        }
    }
    RefPtr(RefPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    RefPtr& operator=(RefPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~RefPtr() { reset(); }

    void reset() {
        if (m_object != nullptr) {
            Unref(std::exchange(m_object, nullptr));
        }
    }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

template <typename T>
using GObjectPtr = RefPtr<T, &g_object_ref, &g_object_ref_sink, &g_object_unref>;

using VariantPtr = RefPtr<GVariant, &g_variant_ref, &g_variant_ref_sink, &g_variant_unref>;

}  // namespace tavrune::shell
