#pragma once

// The one owner of C handles: a pointer or a descriptor of type T, freed by `Free` when the owner
// goes away. Move-only. An owner that holds `Empty` owns nothing, so `Free` never sees it.
//
//   using Statement = Handle<sqlite3_stmt*, &sqlite3_finalize>;
//   using UniqueFd = Handle<int, &close_descriptor, -1>;

#include <utility>

namespace tavrune::platform {

template <typename T, auto Free, T Empty = T{}>
class Handle {
public:
    Handle() noexcept = default;
    explicit Handle(T value) noexcept : m_value(value) {}
    Handle(Handle&& other) noexcept : m_value(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    T get() const noexcept { return m_value; }
    explicit operator bool() const noexcept { return m_value != Empty; }

    // Frees what is held now and holds `value` instead.
    void reset(T value = Empty) noexcept {
        const T old = std::exchange(m_value, value);
        if (old != Empty) {
            Free(old);
        }
    }

    // Gives the handle up without freeing it; the owner holds nothing afterwards.
    [[nodiscard]] T release() noexcept { return std::exchange(m_value, Empty); }

private:
    T m_value = Empty;
};

}  // namespace tavrune::platform
