#include "platform/DeepStack.h"

#include <pthread.h>

#include <exception>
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

void RunWithDeepStack(const std::function<void()>& work, std::size_t stackBytes)
{
    Job job{&work, nullptr};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, RunJob, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        // No thread to be had: run here, with the stack we have.
        work();
        return;
    }
    pthread_join(thread, nullptr);
    if (job.error)
        std::rethrow_exception(job.error);
}
