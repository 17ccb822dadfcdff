#pragma once

#include <mutex>

#include "records/app_config.h"

namespace tavrune::config {

// Managed state: the current configuration. Whoever needs it copies it whole under the lock;
// nobody keeps the lock beyond the copy or the replacement.
struct AppState {
    std::mutex mutex;
    records::AppConfig config = records::default_config();

    records::AppConfig copy() {
        std::lock_guard lock(mutex);
        return config;
    }
    void replace(records::AppConfig next) {
        std::lock_guard lock(mutex);
        config = std::move(next);
    }
};

}  // namespace tavrune::config
