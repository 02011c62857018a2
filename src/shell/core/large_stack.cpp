#include "zorvex/shell/large_stack.hpp"

#include <pthread.h>

#include <cstring>
#include <string>

namespace zorvex::shell {

namespace {

void* run_work(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}

}  // namespace

// std::thread cannot choose its stack size, so this is the one place that speaks pthreads.
Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    if (const int err = pthread_attr_init(&attr); err != 0) return Error{std::strerror(err)};
    int err = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (err == 0) {
        err = pthread_create(&thread, &attr, run_work, const_cast<std::function<void()>*>(&work));
    }
    pthread_attr_destroy(&attr);
    if (err != 0)
        return Error{std::string("cannot start the start-up thread: ") + std::strerror(err)};
    pthread_join(thread, nullptr);
    return success();
}

}  // namespace zorvex::shell
