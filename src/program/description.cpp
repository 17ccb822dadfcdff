/*
 * Builds the application context from the embedded page table and turns it into the shell's
 * settings.
 */
#include "program/description.h"

#include "app/app_context.h"
#include "app/page/page_table.h"
#include "shell/description_settings.h"

namespace tavrune::program {

shell::ShellSettings shell_settings_from_description() {
    // Made shared and const before the settings take it.
    auto context =
        std::make_shared<const app::AppContext>(app::build_app_context(app::embedded_page_table()));
    return shell::settings_from_description(std::move(context));
}

}  // namespace tavrune::program
