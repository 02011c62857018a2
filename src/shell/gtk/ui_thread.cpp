#include "ui_thread.hpp"

#include <glib.h>

namespace zorvex::shell::gtk {

namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
    delete static_cast<Task*>(data);
}

}  // namespace

void post_to_ui(std::function<void()> task) {
    if (g_main_context_is_owner(g_main_context_default())) {
        task();
        return;
    }
    // Always queued, never run by the caller: once the loop has ended nobody owns the context,
    // and g_main_context_invoke would then run the task on the worker that posted it.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)), free_task);
}

}  // namespace zorvex::shell::gtk
