// Worker threads, locks and condition variables on POSIX threads.
#include "host/threads.h"

#include <sched.h>
#include <unistd.h>

int host_processor_count() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when the count is unknown; that becomes 1 here.
    if (n < 1) n = 1;
#ifdef CPU_COUNT
    // Of those, the ones this process may run on (a container or taskset
    // may give it fewer).
    cpu_set_t allowed;
    // On failure, for instance when the kernel's mask is larger than cpu_set_t, the online count
    // stands.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int usable = CPU_COUNT(&allowed);
        // The mask can only lower the count: 8 online with 2 allowed gives 2.
        if (usable >= 1 && usable < n) n = usable;
    }
#endif
    return (int)n;
}

#ifdef PELKO_HAVE_THREADS
int host_threads_available() { return 1; }
int host_thread_start(HostThread *thread, void *(*body)(void *), void *argument) {
    // pthread_create returns its error number instead of setting errno, and only -1 is passed on.
    // The id is then undefined and must not be joined.
    return pthread_create(&thread->id, nullptr, body, argument) == 0 ? 0 : -1;
}
void host_thread_join(HostThread *thread) { pthread_join(thread->id, nullptr); }
// Default attributes: a thread must not lock again a mutex it already holds.
void host_lock_init(HostLock *lock) { pthread_mutex_init(&lock->mutex, nullptr); }
void host_lock_destroy(HostLock *lock) { pthread_mutex_destroy(&lock->mutex); }
void host_lock(HostLock *lock) { pthread_mutex_lock(&lock->mutex); }
void host_unlock(HostLock *lock) { pthread_mutex_unlock(&lock->mutex); }
void host_condition_init(HostCondition *condition) { pthread_cond_init(&condition->cond, nullptr); }
void host_condition_destroy(HostCondition *condition) { pthread_cond_destroy(&condition->cond); }
void host_condition_wait(HostCondition *condition, HostLock *lock) {
    // The mutex is released while sleeping. Wakeups can be spurious, so the caller has to test its
    // condition again in a loop.
    pthread_cond_wait(&condition->cond, &lock->mutex);
}
void host_condition_signal(HostCondition *condition) { pthread_cond_signal(&condition->cond); }
void host_condition_broadcast(HostCondition *condition) {
    pthread_cond_broadcast(&condition->cond);
}
#else
int host_threads_available() { return 0; }
int host_thread_start(HostThread *, void *(*)(void *), void *) { return -1; }
void host_thread_join(HostThread *) {}
void host_lock_init(HostLock *) {}
void host_lock_destroy(HostLock *) {}
void host_lock(HostLock *) {}
void host_unlock(HostLock *) {}
void host_condition_init(HostCondition *) {}
void host_condition_destroy(HostCondition *) {}
// Returns at once, so a loop waiting for another thread's change would spin forever.
void host_condition_wait(HostCondition *, HostLock *) {}
void host_condition_signal(HostCondition *) {}
void host_condition_broadcast(HostCondition *) {}
#endif
