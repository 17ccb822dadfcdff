#include "shell/main_thread.h"

#include <glib.h>

#include <utility>

namespace tavrune::shell {

namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) {
    delete static_cast<Task*>(data);
}

}  // namespace

void post_to_main(std::function<void()> task) {
    // An idle source and not g_main_context_invoke: before the loop runs, invoke would run the
    // task at once on the calling thread.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_task, new Task(std::move(task)), drop_task);
}

void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) {
    if (delay <= std::chrono::milliseconds::zero()) {
        post_to_main(std::move(task));
        return;
    }
    g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(delay.count()), run_task,
                       new Task(std::move(task)), drop_task);
}

}  // namespace tavrune::shell
