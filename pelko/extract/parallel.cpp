// Members worked on by several threads, with the output of one (see
// parallel.h). One lock guards the slots and what they hold; the workers
// touch nothing else that the main thread changes.
#include "pelko.h"
#include "extract/parallel.h"
#include "extract/aes.h"
#include "host/threads.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// What a member far ahead of the one being printed may hold before its
// worker waits: bounds the memory of -p.
static const size_t HOLD_LIMIT = (size_t)256 << 10;
// Members queued for each worker awake before another is woken, and the
// size of a member that wakes one at once.
static const unsigned QUEUE_PER_AWAKE_WORKER = 2;
static const uint64_t WAKE_AT_ONCE_SIZE = (uint64_t)256 << 10;

struct HeldRecord {
    HeldRecord *next;
    unsigned long length;
    int flags;
    int kind;
    uch bytes[1];
};

struct MemberSlot;
struct HeldOutput {
    HeldRecord *first, *last;
    size_t pending;  // bytes held, not yet printed
    MemberSlot *slot;
};

struct Worker;
struct MemberSlot {
    HeldOutput held;
    MemberWork *work;     // the record of its data work, null when it has none
    Worker *worker;       // the worker at its data, while one is
    char *name_key;       // its name, while it is in work (NAME_MEETS_ALL: any)
    int done;             // its data work is over, or it has none
    int discarded;        // the run stopped before it: nothing of it is wanted
    int output_failed;    // standard output refused its data (main thread only)
    size_t dates_before;  // directory dates noted before its decisions
    int asking;           // its worker waits for the answer to a question
    int answered;
    char answer[sizeof G.answer];
};

struct Worker {
    HostThread thread;
    HostCondition wake;  // it waits here for room or an answer
    MessageState messages;
};

static char NAME_MEETS_ALL[] = "";

static struct {
    int active;
    int quit;
    int stopped;
    int level;
    Worker *workers;
    int worker_count;
    int threads_wanted;
    // The records of the members' data work: one for each member begun at
    // most, made as needed; those of members finished wait for the next.
    MemberWork **free_records;
    int free_count;
    // The members whose data wait for a worker, in archive order.
    MemberSlot **queue;
    unsigned queue_head, queue_tail;
    HostCondition job_wake;
    int awake;  // workers not waiting for a member
    MemberSlot *slots;
    unsigned ring;        // slots in the ring
    unsigned head, tail;  // the members begun and not yet finished: [head, tail)
    MemberSlot *current;  // the member the main thread decides about
    char *current_key;    // the key of its name, once asked for
    MemberWork *current_record;
    // Directories made for the members' names, in the order made, with the
    // number of the member each was made for.
    struct MadeDirectory {
        char *path;
        unsigned member;
    } * made;
    size_t made_count, made_room;
    unsigned first_discarded;  // the first member not wanted, once stopped
    HostLock lock;
    HostCondition main_wake;  // something is due for the main thread
} pool;

int parallel_thread_count() {
    const char *value = getenv("PELKO_THREADS");
    if (value && *value) {
        char *end;
        errno = 0;
        long n = strtol(value, &end, 10);
        if (*end == 0 && errno == 0 && n >= 1)
            return n > PARALLEL_MAX_THREADS ? PARALLEL_MAX_THREADS : (int)n;
    }
    int n = host_processor_count();
    return n > PARALLEL_MAX_THREADS ? PARALLEL_MAX_THREADS : n;
}

int parallel_active() { return pool.active; }
int parallel_stopped() { return pool.stopped; }

int parallel_take_level() {
    int level = pool.level;
    pool.level = RC_OK;
    return level;
}

// ---- Member records ------------------------------------------------------------

static int init_record(MemberWork *w) {
    memset(w, 0, sizeof *w);
    w->in.buffer = new_input_buffer();
    w->dec.window = (uch *)calloc(WINDOW_ALLOCATION, 1);
    w->in.crypt = new_member_crypt();
    w->out.limit = NO_OUTPUT_LIMIT;
    return w->in.buffer && w->dec.window && w->in.crypt;
}

static void free_record(MemberWork *w) {
    drop_member_facts(w);
    free_input_buffer(w->in.buffer);
    free(w->dec.window);
    free_member_crypt(w->in.crypt);
    free(w->out.buffer);
    free(w->out.buffer2);
    inflate_free(w);
    unshrink_free(w);
    if (w->out.partial) target_partial_release(w->out.partial);
    free(w->out.partial);
    memset(w, 0, sizeof *w);
}

// The main thread's reader and decryption as they stand after the member's
// checks go to the worker's record: its data are read on from there.
static void hand_over_input(MemberWork *to) {
    MemberInput &from = G.work.in;
    MemberInput &in = to->in;
    // Only the member's own bytes in the buffer are read from the copy: its
    // reader sets aside what follows them.
    in.ptr = in.buffer + (from.ptr - from.buffer);
    zoff_t own = from.count < from.compressed_unread ? from.count : from.compressed_unread;
    if (own > 0) memcpy(in.ptr, from.ptr, (size_t)own);
    in.count = from.count;
    in.buffer_start = from.buffer_start;
    in.compressed_unread = from.compressed_unread;
    in.leftover_count = 0;
    in.leftover_ptr = nullptr;
    in.decrypting = from.decrypting;
    if (from.decrypting && from.crypt)
        move_member_crypt(in.crypt, from.crypt);
    else
        aes_member_discard();  // one left by a member skipped after its password check
    to->in_memory = 0;
}

// ---- Threads -------------------------------------------------------------------

static void *worker_body(void *argument) {
    Worker *k = (Worker *)argument;
    set_thread_messages(&k->messages);
    host_lock(&pool.lock);
    for (;;) {
        while (pool.queue_head == pool.queue_tail && !pool.quit) {
            pool.awake--;
            host_condition_wait(&pool.job_wake, &pool.lock);
            pool.awake++;
        }
        if (pool.queue_head == pool.queue_tail) break;
        MemberSlot *slot = pool.queue[pool.queue_head++ % pool.ring];
        slot->worker = k;
        host_unlock(&pool.lock);
        k->messages.held = &slot->held;
        slot->work->held = &slot->held;
        work_on_member(slot->work);
        k->messages.held = nullptr;
        host_lock(&pool.lock);
        slot->worker = nullptr;
        slot->done = 1;
        host_condition_signal(&pool.main_wake);
    }
    host_unlock(&pool.lock);
    return nullptr;
}

// What every worker only reads is made before the first starts.
static void prepare_shared_state() {
    if (!G.crc_table) G.crc_table = get_crc_table();
    uch probe[256] = {0};  // long enough for the carry-less multiply, which asks the processor once
    crc32(0, probe, sizeof probe);
    inflate_prepare();
    host_is_utf8();
    SetProtectionOfFd(-1, 0);
}

int parallel_start() {
    int threads = parallel_thread_count();
    // The pager counts the lines as they go out, the walk of the local
    // headers finds a member's end by decoding it: both on one thread.
    if (threads < 2 || !host_threads_available() || G.opt_more || recovery_active() || !G.crc_table)
        return 0;
    prepare_shared_state();
    memset(&pool, 0, sizeof pool);
    pool.ring = 2 * (unsigned)threads + 2;
    pool.workers = (Worker *)calloc((size_t)threads, sizeof(Worker));
    pool.slots = (MemberSlot *)calloc(pool.ring, sizeof(MemberSlot));
    pool.free_records = (MemberWork **)calloc(pool.ring, sizeof(MemberWork *));
    pool.queue = (MemberSlot **)calloc(pool.ring, sizeof(MemberSlot *));
    if (!pool.workers || !pool.slots || !pool.free_records || !pool.queue) {
        free(pool.workers);
        free(pool.slots);
        free(pool.free_records);
        free(pool.queue);
        memset(&pool, 0, sizeof pool);
        return 0;
    }
    host_lock_init(&pool.lock);
    host_condition_init(&pool.main_wake);
    host_condition_init(&pool.job_wake);
    pool.active = 1;  // from here on parallel_stop ends what started
    pool.threads_wanted = threads;
    return 1;
}

// The workers start with the first member worth one: an archive of small
// members costs no threads.
static int start_workers() {
    for (int i = pool.worker_count; i < pool.threads_wanted; i++) {
        Worker *k = &pool.workers[i];
        host_condition_init(&k->wake);
        host_lock(&pool.lock);
        pool.awake++;  // until it finds nothing queued
        host_unlock(&pool.lock);
        if (host_thread_start(&k->thread, worker_body, k) != 0) {
            host_lock(&pool.lock);
            pool.awake--;
            host_unlock(&pool.lock);
            host_condition_destroy(&k->wake);
            break;
        }
        pool.worker_count++;
    }
    pool.threads_wanted = pool.worker_count;
    return pool.worker_count > 0;
}

// ---- Printing in order ---------------------------------------------------------

static MemberSlot *slot_at(unsigned index) { return &pool.slots[index % pool.ring]; }

// With the lock held: the slot's records printed (or dropped, for a member
// after the stop).
static void replay(MemberSlot *slot) {
    while (HeldRecord *r = slot->held.first) {
        slot->held.first = r->next;
        if (!r->next) slot->held.last = nullptr;
        host_unlock(&pool.lock);
        if (!slot->discarded && !slot->output_failed) {
            int failed = G.message_sink(&G, r->bytes, r->length, r->flags);
            // What the member wrote after its data failed is what it would
            // not have written: it stops there.
            if (failed && r->kind == HELD_DATA) slot->output_failed = 1;
            if (r->kind == HELD_FATAL) exit(RC_BADERR);
        }
        host_lock(&pool.lock);
        slot->held.pending -= r->length;
        free(r);
        if (slot->worker) host_condition_signal(&slot->worker->wake);
    }
}

// The members after slot are not wanted: their workers stop as soon as
// they can, and their output is dropped.
static void stop_after(MemberSlot *slot) {
    host_lock(&pool.lock);
    pool.stopped = 1;
    pool.first_discarded = pool.tail;
    int after = 0;
    for (unsigned i = pool.head; i != pool.tail; i++) {
        MemberSlot *s = slot_at(i);
        if (after) {
            if (!s->discarded && i < pool.first_discarded) {
                pool.first_discarded = i;
                // Their directories get no dates: they are not extracted.
                forget_directory_dates_from(s->dates_before);
            }
            s->discarded = 1;
            if (s->worker) host_condition_signal(&s->worker->wake);
        }
        if (s == slot) after = 1;
    }
    host_unlock(&pool.lock);
}

void parallel_note_made_directory(const char *path) {
    if (!pool.active || !pool.current || !path) return;
    if (pool.made_count == pool.made_room) {
        size_t room = pool.made_room ? 2 * pool.made_room : 64;
        void *grown = realloc(pool.made, room * sizeof *pool.made);
        if (!grown) return;
        pool.made = (decltype(pool.made))grown;
        pool.made_room = room;
    }
    char *copy = strdup(path);
    if (!copy) return;
    pool.made[pool.made_count].path = copy;
    pool.made[pool.made_count].member = pool.tail - 1;
    pool.made_count++;
}

// The directories made for members not wanted go, last made first, where
// nothing else came into them; the others stay.
static void unmake_directories() {
    for (size_t i = pool.made_count; i-- > 0;) {
        if (pool.stopped && pool.made[i].member >= pool.first_discarded)
            unlinkat(AT_FDCWD, pool.made[i].path, AT_REMOVEDIR);
        free(pool.made[i].path);
    }
    free(pool.made);
    pool.made = nullptr;
    pool.made_count = pool.made_room = 0;
}

// A member whose turn came, its work done and its output out: its name,
// its checks and their messages, at once. Then its record is free.
static void finish_slot(MemberSlot *slot) {
    MemberWork *w = slot->work;
    if (w) {
        w->held = nullptr;
        HeldOutput *main_held = G.messages.held;
        G.messages.held = nullptr;
        if (slot->discarded) {
            abandon_member(w);
        } else {
            w->output_failed = slot->output_failed;
            merge_level(&pool.level, finish_member(w));
            if (w->out.disk_full > 1) stop_after(slot);
        }
        G.messages.held = main_held;
        pool.free_records[pool.free_count++] = w;
    }
    host_lock(&pool.lock);
    if (slot->name_key != NAME_MEETS_ALL) free(slot->name_key);
    memset(slot, 0, sizeof *slot);
    pool.head++;
    host_unlock(&pool.lock);
}

// With the lock held: prints and finishes the members due, in order, up to
// the one still at work (or the current one). A question of the member in
// its turn is asked here.
static void release_due() {
    while (pool.head != pool.tail) {
        MemberSlot *slot = slot_at(pool.head);
        if (slot == pool.current) break;
        replay(slot);
        if (slot->asking && !slot->answered) {
            char answer[sizeof G.answer];
            answer[0] = 0;
            if (!slot->discarded) {
                host_unlock(&pool.lock);
                read_answer_line(answer, sizeof answer);
                host_lock(&pool.lock);
            }
            memcpy(slot->answer, answer, sizeof answer);
            slot->answered = 1;
            host_condition_signal(&slot->worker->wake);
            continue;
        }
        if (!slot->done || slot->held.first) break;
        host_unlock(&pool.lock);
        finish_slot(slot);
        host_lock(&pool.lock);
    }
}

void parallel_release(int wait_all) {
    if (!pool.active) return;
    host_lock(&pool.lock);
    for (;;) {
        release_due();
        if (!wait_all || pool.head == pool.tail || slot_at(pool.head) == pool.current) break;
        host_condition_wait(&pool.main_wake, &pool.lock);
    }
    host_unlock(&pool.lock);
}

// ---- Held output ---------------------------------------------------------------

int hold_output(HeldOutput *held, const uch *text, unsigned long length, int flags, int kind) {
    HeldRecord *r = (HeldRecord *)malloc(offsetof(HeldRecord, bytes) + length + 1);
    if (!r) return 1;
    r->next = nullptr;
    r->length = length;
    r->flags = flags;
    r->kind = kind;
    memcpy(r->bytes, text, length);
    host_lock(&pool.lock);
    MemberSlot *slot = held->slot;
    if (slot->discarded) {
        host_unlock(&pool.lock);
        free(r);
        return 1;
    }
    if (held->last)
        held->last->next = r;
    else
        held->first = r;
    held->last = r;
    held->pending += length;
    host_condition_signal(&pool.main_wake);
    // A worker far ahead waits until the members before it are out.
    if (kind == HELD_DATA && slot->worker)
        while (held->pending > HOLD_LIMIT && !slot->discarded)
            host_condition_wait(&slot->worker->wake, &pool.lock);
    int discarded = slot->discarded;
    host_unlock(&pool.lock);
    return discarded;
}

void held_answer(HeldOutput *held, char *answer, int size) {
    host_lock(&pool.lock);
    MemberSlot *slot = held->slot;
    slot->asking = 1;
    host_condition_signal(&pool.main_wake);
    while (!slot->answered && !slot->discarded)
        host_condition_wait(&slot->worker->wake, &pool.lock);
    if (slot->answered && size > 0) {
        strncpy(answer, slot->answer, (size_t)size - 1);
        answer[size - 1] = 0;
    } else if (size > 0) {
        answer[0] = 0;
    }
    slot->asking = 0;
    slot->answered = 0;
    host_unlock(&pool.lock);
}

// ---- The main thread's members -------------------------------------------------

// The key of a name for parallel_name_in_work: lower case, "/" between
// components, empty and "." components dropped, ".." as the name's mapping
// takes it; with -j its last component.
static char *name_key(const char *name) {
    if (G.opt_junk_paths) {
        for (const char *p = name; *p; p++)
            if ((*p == '/' || *p == '\\') && p[1]) name = p + 1;
    }
    size_t n = strlen(name);
    char *key = (char *)malloc(n + 1);
    if (!key) return NAME_MEETS_ALL;
    size_t k = 0;
    const char *p = name;
    while (*p) {
        while (*p == '/' || *p == '\\') p++;
        const char *start = p;
        while (*p && *p != '/' && *p != '\\') p++;
        size_t len = (size_t)(p - start);
        if (len == 0 || (len == 1 && start[0] == '.')) continue;
        if (len == 2 && start[0] == '.' && start[1] == '.') {
            // Dropped by the name's mapping, or with -: a step up.
            if (G.opt_allow_dotdot) {
                while (k > 0 && key[k - 1] != '/') k--;
                if (k > 0) k--;
            }
            continue;
        }
        if (k) key[k++] = '/';
        for (size_t i = 0; i < len; i++) {
            char c = start[i];
            key[k++] = c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
        }
    }
    key[k] = 0;
    return key;
}

// The same name, or one a directory of the other.
static int keys_meet(const char *a, const char *b) {
    if (a == NAME_MEETS_ALL || b == NAME_MEETS_ALL) return 1;
    size_t i = 0;
    while (a[i] && a[i] == b[i]) i++;
    if (!a[i] && !b[i]) return 1;
    return (!a[i] && b[i] == '/') || (!b[i] && a[i] == '/');
}

void parallel_begin_member() {
    if (!pool.active) return;
    host_lock(&pool.lock);
    for (;;) {
        release_due();
        if (pool.tail - pool.head < pool.ring) break;
        host_condition_wait(&pool.main_wake, &pool.lock);
    }
    MemberSlot *slot = slot_at(pool.tail++);
    memset(slot, 0, sizeof *slot);
    slot->held.slot = slot;
    slot->discarded = pool.stopped;
    slot->dates_before = directory_dates_noted();
    pool.current = slot;
    pool.current_record = nullptr;
    host_unlock(&pool.lock);
    // Its messages wait for the members before it, unless none is left.
    G.messages.held = &slot->held;
}

int parallel_name_in_work(const char *name) {
    if (!pool.active) return 0;
    if (pool.current_key != NAME_MEETS_ALL) free(pool.current_key);
    pool.current_key = name_key(name);
    int meets = 0;
    host_lock(&pool.lock);
    for (unsigned i = pool.head; i != pool.tail && !meets; i++) {
        MemberSlot *s = slot_at(i);
        if (s != pool.current && s->name_key && keys_meet(s->name_key, pool.current_key)) meets = 1;
    }
    host_unlock(&pool.lock);
    return meets;
}

int parallel_mapped_name_in_work(const char *mapped) {
    if (!pool.active) return 0;
    int meets = 0;
    host_lock(&pool.lock);
    for (unsigned i = pool.head; i != pool.tail && !meets; i++) {
        MemberSlot *s = slot_at(i);
        if (s != pool.current && s->work && strcmp(s->work->m.filename, mapped) == 0) meets = 1;
    }
    host_unlock(&pool.lock);
    return meets;
}

void parallel_settle_before_current() {
    if (!pool.active || !pool.current) return;
    parallel_release(1);
    host_lock(&pool.lock);
    replay(pool.current);
    host_unlock(&pool.lock);
    G.messages.held = nullptr;
}

// The current slot leaves the main thread: its messages are its own again.
static void leave_current() {
    G.messages.held = nullptr;
    pool.current = nullptr;
    if (pool.current_key != NAME_MEETS_ALL) free(pool.current_key);
    pool.current_key = nullptr;
}

void parallel_end_member() {
    if (!pool.active || !pool.current) return;
    MemberSlot *slot = pool.current;
    host_lock(&pool.lock);
    if (pool.current_record) {
        // A record was made ready, but nothing is to be done in it.
        pool.free_records[pool.free_count++] = pool.current_record;
        pool.current_record = nullptr;
    }
    slot->done = 1;
    if (pool.stopped) slot->discarded = 1;
    host_unlock(&pool.lock);
    leave_current();
    parallel_release(0);
}

MemberWork *parallel_member_record() {
    if (pool.stopped) return nullptr;
    MemberWork *w = nullptr;
    if (pool.free_count > 0) {
        w = pool.free_records[--pool.free_count];
    } else {
        w = (MemberWork *)malloc(sizeof(MemberWork));
        if (w && !init_record(w)) {
            free_record(w);
            free(w);
            w = nullptr;
        }
        if (!w) return nullptr;
    }
    pool.current_record = w;
    hand_over_input(w);
    return w;
}

// The key of the current member's name goes to its slot: until it is
// finished, no later member decides about a name it may meet.
static char *take_current_key() {
    // Without a key of its name (no memory), every later member waits for it.
    char *key = pool.current_key ? pool.current_key : NAME_MEETS_ALL;
    pool.current_key = nullptr;
    return key;
}

void parallel_dispatch() {
    if (pool.worker_count == 0 && !start_workers()) {
        parallel_work_here();
        return;
    }
    MemberSlot *slot = pool.current;
    char *key = take_current_key();
    host_lock(&pool.lock);
    slot->name_key = key;
    slot->work = pool.current_record;
    pool.queue[pool.queue_tail++ % pool.ring] = slot;
    // A large member wakes a worker at once. For shorter ones another
    // worker is woken only when those awake have more waiting than they will
    // soon take: they then keep a few workers busy instead of waking one for
    // each.
    const EntryInfo &e = slot->work->m.entry;
    int large = e.uncompressed_size >= WAKE_AT_ONCE_SIZE || e.compressed_size >= WAKE_AT_ONCE_SIZE;
    unsigned waiting = pool.queue_tail - pool.queue_head;
    if (pool.awake < pool.worker_count &&
        (large || waiting > QUEUE_PER_AWAKE_WORKER * (unsigned)pool.awake))
        host_condition_signal(&pool.job_wake);
    host_unlock(&pool.lock);
    pool.current_record = nullptr;
    leave_current();
    parallel_release(0);
}

int parallel_member_is_small(const MemberWork *w) {
    return w->m.entry.compressed_size < PARALLEL_SMALL_MEMBER &&
           w->m.entry.uncompressed_size < PARALLEL_SMALL_MEMBER;
}

void parallel_work_here() {
    MemberSlot *slot = pool.current;
    MemberWork *w = pool.current_record;
    w->held = G.messages.held;  // null once the member asked a question
    work_on_member(w);
    char *key = take_current_key();
    host_lock(&pool.lock);
    slot->name_key = key;
    slot->work = w;
    slot->done = 1;
    host_unlock(&pool.lock);
    pool.current_record = nullptr;
    leave_current();
    parallel_release(0);
}

void parallel_stop() {
    if (!pool.active) return;
    if (pool.current) parallel_end_member();
    parallel_release(1);
    host_lock(&pool.lock);
    pool.quit = 1;
    host_condition_broadcast(&pool.job_wake);
    host_unlock(&pool.lock);
    for (int i = 0; i < pool.worker_count; i++) {
        host_thread_join(&pool.workers[i].thread);
        host_condition_destroy(&pool.workers[i].wake);
    }
    for (int i = 0; i < pool.free_count; i++) {
        free_record(pool.free_records[i]);
        free(pool.free_records[i]);
    }
    unmake_directories();
    host_condition_destroy(&pool.job_wake);
    host_condition_destroy(&pool.main_wake);
    host_lock_destroy(&pool.lock);
    free(pool.workers);
    free(pool.slots);
    free(pool.free_records);
    free(pool.queue);
    memset(&pool, 0, sizeof pool);
}
