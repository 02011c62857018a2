#pragma once
// The UI thread of the Windows edition: the thread that runs the tray window's message loop.
// post_to_ui is the shell's PostToUi: any thread may call it, and tasks run on the UI thread in
// the order they were posted (at once when posted there).

#include <windows.h>

#include <functional>

namespace zorvex::shell::win32 {

// The message that tells the window its queue has tasks; its procedure calls run_ui_tasks.
inline constexpr UINT kRunTasksMessage = WM_APP + 1;

void post_to_ui(std::function<void()> task);

// On the UI thread, once its window exists: tasks posted before run from the loop from now on.
void bind_ui_thread(HWND window);
// Before the window goes: tasks still queued, and any posted later, are dropped.
void unbind_ui_thread();
// Runs the queued tasks; a task that throws is dropped alone.
void run_ui_tasks() noexcept;

}  // namespace zorvex::shell::win32
