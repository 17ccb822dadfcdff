#pragma once

#include <mutex>

#include "records/app_config.h"

namespace tavrune::config {

// Managed state: the current configuration. Whoever needs it copies it whole under the lock;
// nobody keeps the lock beyond the copy or the replacement.
struct AppState {
    std::mutex mutex;
    AppConfig config = default_config();

    AppConfig copy() {
        std::lock_guard lock(mutex);
        return config;
    }
    void replace(AppConfig next) {
        std::lock_guard lock(mutex);
        config = std::move(next);
    }
};

}  // namespace tavrune::config
