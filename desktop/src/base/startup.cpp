/*
 * Handles the outer edges of the process: ending it, keeping its memory out of dumps, and building
 * the application context on a thread with a chosen stack size. panic and exit_process flush the C
 * streams themselves because _exit runs no exit handlers or static destructors.
 */
#include "zorvic/desktop/startup.hpp"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

namespace zorvic::desktop {

void panic(std::string_view message) {
  std::fflush(stdout);
  // The length is given explicitly since a string_view need not end in a null character.
  std::fprintf(stderr, "zorvic: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  _exit(kFailureStatus);
}

void exit_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

// A process that is not dumpable also refuses ptrace from ordinary processes of the same user.
// Both results are ignored, so a failure here does not stop the start.
void keep_memory_private() noexcept {
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The hard limit is zero as well, so an unprivileged process cannot raise it again.
  const rlimit no_core{0, 0};
  (void)setrlimit(RLIMIT_CORE, &no_core);
}

void route_uncaught_exceptions_to_panic() {
  // A terminate handler must not return; panic meets that by ending the process.
  std::set_terminate([] {
    std::string message = "terminated";
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) { message = ex.what(); } catch (...) {
        message = "an unknown exception escaped";
      }
    }
    panic(message);
  });
}

namespace {

struct ContextJob {
  std::function<ApplicationContext()> build;
  std::shared_ptr<const ApplicationContext> result;
  bool failed = false;
};

void* run_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "zorvic-context");
  // An exception leaving a thread's start function would terminate the process, so it is caught
  // and recorded as a flag for the waiting thread.
  try {
    job->result = std::make_shared<const ApplicationContext>(job->build());
  } catch (...) { job->failed = true; }
  return nullptr;
}

}  // namespace

std::shared_ptr<const ApplicationContext> build_context_on_thread(std::function<ApplicationContext()> build,
                                                                  std::size_t stack_bytes) {
  // The job lives on this stack frame and the new thread writes into it, so nothing may leave the
  // function or read the result before the join.
  ContextJob job{std::move(build), nullptr, false};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
              pthread_create(&thread, &attr, run_context_job, &job) == 0;
    // The attributes are needed only for creating the thread; they are destroyed whether or not
    // that worked, but only if their init did.
    pthread_attr_destroy(&attr);
  }
  if (!started) panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failed || !job.result) {
    std::fflush(stdout);
    std::fputs("zorvic: building the generated application context panicked during creation\n", stderr);
    exit_process(kFailureStatus);
  }
  return job.result;
}

}  // namespace zorvic::desktop
