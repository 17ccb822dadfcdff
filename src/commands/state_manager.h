#pragma once

// The managed states: one object per type, registered once and found again by its type.

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace tavrune::commands {

// The readable name of a type, for messages.
std::string type_name(const std::type_info& type);

class StateManager {
public:
    StateManager() = default;
    StateManager(const StateManager&) = delete;
    StateManager& operator=(const StateManager&) = delete;

    // Registers a new `T` built from `args`. False, and nothing built, when a `T` is already
    // managed: a state is registered once and never replaced or released.
    template <typename T, typename... Args>
    bool manage(Args&&... args) {
        std::lock_guard lock(m_mutex);
        const std::type_index key(typeid(T));
        if (m_states.contains(key)) {
            return false;
        }
        m_states.emplace(key, std::make_shared<T>(std::forward<Args>(args)...));
        return true;
    }

    // Registers an already built `T`; false when a `T` is already managed.
    template <typename T>
    bool manage_shared(std::shared_ptr<T> state) {
        std::lock_guard lock(m_mutex);
        return m_states.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    // The managed `T`, or null when none is managed.
    template <typename T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lock(m_mutex);
        const auto found = m_states.find(std::type_index(typeid(T)));
        if (found == m_states.end()) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(found->second);
    }

    // The managed `T`, shared; a missing one is a fatal internal error.
    template <typename T>
    std::shared_ptr<T> shared_state() const {
        auto found = try_state<T>();
        if (!found) {
            missing_state(typeid(T));
        }
        return found;
    }

    // The managed `T`; a missing one is a fatal internal error. Managed states are never
    // released, so the reference stays valid.
    template <typename T>
    T& state() const {
        return *shared_state<T>();
    }

private:
    [[noreturn]] static void missing_state(const std::type_info& type);

    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

}  // namespace tavrune::commands
