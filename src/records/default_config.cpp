/*
 * Builds the default AppConfig: no targets, no webhook URL, and fixed general and alert values.
 */
#include "records/app_config.h"

namespace tavrune::records {

AppConfig default_config() {
    // Designated initializers must follow declaration order, so this list tracks the fields of
    // app_config.h.
    return AppConfig{
        .general = {.theme = "dark",
                    .language = "zh-CN",
                    .auto_start = false,
                    .probe_interval_secs = 5,
                    .fail_threshold = 3,
                    .recover_threshold = 2},
        .targets = {},
        .alert = {.desktop_notify = true,
                  .sound = true,
                  .webhook_url = std::nullopt,
                  .webhook_type = "wecom"},
    };
}

}  // namespace tavrune::records
