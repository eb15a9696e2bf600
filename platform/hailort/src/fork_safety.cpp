#include "fork_safety.hpp"

#include "device_engine.hpp"
#include "device_time_gate.hpp"
#include "group_registry.hpp"
#include "runtime.hpp"
#include "service_link.hpp"
#include "states.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace hailort::sim_internal {

namespace {

// Callbacks still running at the fork are given this long to return.
constexpr std::chrono::milliseconds busy_device_limit{10'000};

std::atomic<uint64_t> g_fork_epoch{0};

struct QueueRegistry {
    std::mutex mutex;
    std::vector<FrameQueue *> queues;  // guarded by mutex
};

QueueRegistry &queue_registry()
{
    static auto *const registry = new QueueRegistry();
    return *registry;
}

// What the prepare handler holds across the fork.
std::vector<std::shared_ptr<DeviceEngine>> *g_paused_engines = nullptr;

std::vector<std::shared_ptr<DeviceEngine>> pause_engines()
{
    Runtime &runtime = Runtime::instance();
    std::vector<std::shared_ptr<DeviceEngine>> paused;
    for (;;) {
        runtime.mutex().lock();
        std::vector<std::shared_ptr<DeviceEngine>> engines = runtime.engines_locked();
        std::vector<std::shared_ptr<DeviceEngine>> fresh;
        for (auto &engine : engines) {
            if (std::find(paused.begin(), paused.end(), engine) == paused.end()) {
                fresh.push_back(std::move(engine));
            }
        }
        if (fresh.empty()) {
            return paused;  // the runtime stays locked: no engine can appear any more
        }
        runtime.mutex().unlock();
        for (const auto &engine : fresh) {
            engine->pause_for_fork();
        }
        for (const auto &engine : fresh) {
            engine->wait_until_paused(busy_device_limit);
            paused.push_back(engine);
        }
    }
}

// Few enough that ThreadSanitizer can follow every lock the prepare handler holds.
constexpr size_t mutex_set_size = 16;
using MutexSet = std::array<std::mutex, mutex_set_size>;

MutexSet &frame_queue_mutexes()
{
    static auto *const mutexes = new MutexSet();
    return *mutexes;
}

MutexSet &bindings_mutexes()
{
    static auto *const mutexes = new MutexSet();
    return *mutexes;
}

std::mutex &member_of(MutexSet &set, const void *object)
{
    // Objects come from the heap, 16-byte aligned at least: the bits above those spread them.
    const auto address = reinterpret_cast<uintptr_t>(object);
    return set[(address >> 4 ^ address >> 10) % mutex_set_size];
}

void lock_queues()
{
    queue_registry().mutex.lock();
    for (MutexSet *set : {&frame_queue_mutexes(), &bindings_mutexes()}) {
        for (std::mutex &mutex : *set) {
            mutex.lock();
        }
    }
}

void unlock_queues(bool in_child)
{
    for (MutexSet *set : {&bindings_mutexes(), &frame_queue_mutexes()}) {
        for (std::mutex &mutex : *set) {
            mutex.unlock();
        }
    }
    QueueRegistry &registry = queue_registry();
    if (in_child) {
        for (FrameQueue *queue : registry.queues) {
            renew_in_child(queue->changed);
        }
    }
    registry.mutex.unlock();
}

void prepare_fork()
{
    group_registry_mutex().lock();
    g_paused_engines = new std::vector<std::shared_ptr<DeviceEngine>>(pause_engines());
    for (const auto &engine : *g_paused_engines) {
        engine->lock_for_fork();
    }
    lock_queues();
    DeviceTimeGate::instance().mutex().lock();
}

// Frames in flight at a fork stay the parent's: their callbacks and buffers belong to threads the
// child does not have. The child lets go of them without running or destroying anything of them.
void drop_in_child(std::vector<std::shared_ptr<JobState>> frames)
{
    static auto *const kept = new std::vector<std::shared_ptr<JobState>>();
    for (auto &job : frames) {
        renew_in_child(job->finished_signal);  // the parent's threads may have waited on it
        {
            std::lock_guard<std::mutex> lock(job->queue->mutex);
            --job->queue->slots_taken;
            --job->queue->frames_awaiting_callback;
            job->finished = true;
            job->dropped_in_fork = true;
        }
        job->queue->changed.notify_all();
        Runtime::instance().frame_dropped();
        kept->push_back(std::move(job));
    }
}

template <typename ResumeEngine>
void release_after_fork(bool in_child, ResumeEngine resume)
{
    if (in_child) {
        DeviceTimeGate::instance().renew_in_child();
    }
    DeviceTimeGate::instance().mutex().unlock();
    unlock_queues(in_child);
    std::unique_ptr<std::vector<std::shared_ptr<DeviceEngine>>> engines(std::exchange(g_paused_engines, nullptr));
    for (const auto &engine : *engines) {
        resume(*engine);
    }
    Runtime::instance().mutex().unlock();
    group_registry_mutex().unlock();
}

void after_fork_in_parent() { release_after_fork(false, [](DeviceEngine &engine) { engine.resume_in_parent(); }); }

void after_fork_in_child()
{
    g_fork_epoch.fetch_add(1, std::memory_order_acq_rel);
    reopen_group_leases_in_child();
    std::vector<std::shared_ptr<JobState>> dropped;
    release_after_fork(true, [&](DeviceEngine &engine) {
        for (auto &job : engine.resume_in_child()) {
            dropped.push_back(std::move(job));
        }
    });
    drop_in_child(std::move(dropped));
}

// Registered as the library loads, before any handler of a library that uses it: its prepare
// handler then runs last, and its parent and child handlers first.
[[maybe_unused]] const bool g_handlers_registered = [] {
    const int error = pthread_atfork(prepare_fork, after_fork_in_parent, after_fork_in_child);
    if (error != 0) {
        std::fprintf(stderr, "hailort: cannot register the fork handlers (error %d); fork() may hang\n", error);
    }
    return error == 0;
}();

}  // namespace

std::mutex &bindings_mutex(const void *bindings) noexcept { return member_of(bindings_mutexes(), bindings); }

std::mutex &frame_queue_mutex(const void *queue) noexcept { return member_of(frame_queue_mutexes(), queue); }

uint64_t fork_epoch() noexcept { return g_fork_epoch.load(std::memory_order_acquire); }

void register_frame_queue(FrameQueue *queue)
{
    QueueRegistry &registry = queue_registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.queues.push_back(queue);
}

void unregister_frame_queue(FrameQueue *queue)
{
    QueueRegistry &registry = queue_registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.queues.erase(std::find(registry.queues.begin(), registry.queues.end(), queue));
}

}  // namespace hailort::sim_internal
