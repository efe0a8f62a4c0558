#include "platform/DeepStack.h"

#include <pthread.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace {

struct Job {
    const std::function<void()>* work;
    std::exception_ptr error;
};

void* RunJob(void* argument)
{
    auto* job = static_cast<Job*>(argument);
    try {
        (*job->work)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

void RunWithDeepStack(const std::function<void()>& work, std::size_t stackBytes,
                      std::size_t leastBytes)
{
    Job job{&work, nullptr};
    // Where address space is limited, a smaller stack may still be had; below leastBytes
    // the work could overflow it, and a crash is no answer.
    for (std::size_t bytes = stackBytes; bytes >= leastBytes; bytes /= 2) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, bytes);
        pthread_t thread;
        const int started = pthread_create(&thread, &attributes, RunJob, &job);
        pthread_attr_destroy(&attributes);
        if (started != 0)
            continue;
        pthread_join(thread, nullptr);
        if (job.error)
            std::rethrow_exception(job.error);
        return;
    }
    throw std::bad_alloc();
}
