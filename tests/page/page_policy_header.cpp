// Prints the "Content-Security-Policy" header that the program sends with its page document,
// for the page's browser test. Not installed.

#include <cstdio>
#include <string>

#include "app/app_context.h"
#include "app/page/page_origin.h"
#include "app/page/page_request.h"

int main() {
    const auto context = tavrune::app::build_app_context(tavrune::app::embedded_page_table());
    const auto response = tavrune::app::answer_page_request(
        context.page_table, context.policy.text(), std::string(tavrune::app::page_origin) + "/index.html");
    if (!response) {
        std::fprintf(stderr, "the page table holds no document\n");
        return 1;
    }
    for (const auto& [name, value] : response->headers) {
        if (name == "Content-Security-Policy") {
            std::printf("%s\n", value.c_str());
            return 0;
        }
    }
    std::fprintf(stderr, "the document carries no policy header\n");
    return 1;
}
