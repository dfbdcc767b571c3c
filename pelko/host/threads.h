// The program's one threading primitive: worker threads, a lock and
// condition variables. On a host built without threads every thread start
// fails and the program works on one thread.
#pragma once

#ifdef PELKO_HAVE_THREADS
#include <pthread.h>
struct HostThread {
    pthread_t id;
};
struct HostLock {
    pthread_mutex_t mutex;
};
struct HostCondition {
    pthread_cond_t cond;
};
#else
struct HostThread {
    int unused;
};
struct HostLock {
    int unused;
};
struct HostCondition {
    int unused;
};
#endif

// The processors online that the process may run on (at least 1), and
// whether threads can be started at all.
int host_processor_count();
int host_threads_available();
// Starts body(argument) on a new thread: 0, or -1 when no thread can be made.
int host_thread_start(HostThread *thread, void *(*body)(void *), void *argument);
void host_thread_join(HostThread *thread);
void host_lock_init(HostLock *lock);
void host_lock_destroy(HostLock *lock);
void host_lock(HostLock *lock);
void host_unlock(HostLock *lock);
void host_condition_init(HostCondition *condition);
void host_condition_destroy(HostCondition *condition);
// Waits for a signal on condition, the lock held before and after.
void host_condition_wait(HostCondition *condition, HostLock *lock);
void host_condition_signal(HostCondition *condition);
void host_condition_broadcast(HostCondition *condition);
