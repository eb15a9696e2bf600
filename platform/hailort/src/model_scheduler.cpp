/*
 * Sets up and guards the memory in which processes share the schedules of their devices: a header
 * followed by one DeviceSchedule per device, in an anonymous mapping or a registry file. New
 * memory goes through init_region, while a file kept as it stands must pass region_matches.
 * ScheduleLock takes a device's robust mutex and, when the last holder died, clears out dead
 * owners before its caller sees the schedule. Owners are told apart by pid and start time, read
 * from /proc. Waiting goes through a futex on each device's wake_word, which wake_device_waiters
 * advances after a change.
 */
#include "model_scheduler.hpp"

#include "service_link.hpp"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace hailort::sim_internal {

namespace {

constexpr uint64_t region_magic = 0x68736368656431ULL;  // "hsched1"
constexpr uint32_t region_version = 1;

// The alignment pads the 24 bytes of fields to 64, so the first DeviceSchedule starts 64 bytes
// into the page-aligned mapping.
struct alignas(64) RegionHeader {
    uint64_t magic;
    uint32_t version;
    uint32_t device_count;
    uint64_t size;
};

size_t region_size(size_t device_count) { return sizeof(RegionHeader) + device_count * sizeof(DeviceSchedule); }

DeviceSchedule *devices_of(void *mapping)
{
    return reinterpret_cast<DeviceSchedule *>(static_cast<char *>(mapping) + sizeof(RegionHeader));
}

bool init_device(DeviceSchedule &device, int64_t switch_time_ns)
{
    // Clears every entry's in_use along with the rest, so a new schedule has no owners; the
    // atomics are then constructed in place, since the mapping is raw memory.
    std::memset(static_cast<void *>(&device), 0, sizeof device);
    new (&device.wake_word) std::atomic<uint32_t>(0);
    new (&device.sleepers) std::atomic<uint32_t>(0);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // The mutex lies in memory that several processes map, so it must be process-shared. Robust
    // makes the next locker get EOWNERDEAD when a holder dies, where a plain mutex would block it
    // forever.
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const int error = pthread_mutex_init(&device.mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    device.switch_time_ns = switch_time_ns;
    device.current = no_model;
    device.running = no_model;
    return error == 0;
}

// The header goes last: a process that joins finds either no scheduler or a whole one.
bool init_region(void *mapping, const std::vector<int64_t> &switch_times_ns)
{
    DeviceSchedule *devices = devices_of(mapping);
    for (size_t i = 0; i < switch_times_ns.size(); ++i) {
        if (!init_device(devices[i], switch_times_ns[i])) {
            return false;
        }
    }
    auto *header = static_cast<RegionHeader *>(mapping);
    header->version = region_version;
    header->device_count = static_cast<uint32_t>(switch_times_ns.size());
    header->size = region_size(switch_times_ns.size());
    header->magic = region_magic;
    return true;
}

bool region_matches(const void *mapping, size_t device_count)
{
    const auto *header = static_cast<const RegionHeader *>(mapping);
    // The size covers sizeof(DeviceSchedule) too, so a region laid out with a different entry size
    // is rejected even when version and device count agree.
    return header->magic == region_magic && header->version == region_version &&
           header->device_count == device_count && header->size == region_size(device_count);
}

// The start time of a process (clock ticks since boot), which tells it from a later process that
// got the same pid; 0 when there is no such process.
uint64_t start_time_of(int32_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[1024];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) {
        return 0;
    }
    text[got] = '\0';
    // The command name may hold anything, parentheses too: the fields start after the last ')'.
    const char *field = std::strrchr(text, ')');
    if (field == nullptr) {
        return 0;
    }
    // The state is field 3 and the start time field 22.
    for (int number = 2; number < 22 && field != nullptr; ++number) {
        // Each pass lands on the space before field number + 1: the first, with number 2, on the
        // one before field 3, and the last, with number 21, on the one before field 22.
        field = std::strchr(field + 1, ' ');
    }
    return field == nullptr ? 0 : std::strtoull(field + 1, nullptr, 10);
}

struct ProcessIdentity {
    int32_t pid;
    uint64_t start_time;
};

// Read again in every fork child.
ProcessIdentity this_process()
{
    static std::atomic<uint64_t> epoch_plus_one{0};
    static std::atomic<int32_t> pid{0};
    static std::atomic<uint64_t> start_time{0};
    // The added one keeps epoch 0 apart from the initial 0, which means that nothing has been read
    // yet.
    const uint64_t epoch = fork_epoch() + 1;
    if (epoch_plus_one.load(std::memory_order_acquire) != epoch) {
        const auto self = static_cast<int32_t>(::getpid());
        pid.store(self, std::memory_order_relaxed);
        start_time.store(start_time_of(self), std::memory_order_relaxed);
        // Stored last with release order: a thread that loads this epoch with acquire order also
        // sees the pid and start time stored before it.
        epoch_plus_one.store(epoch, std::memory_order_release);
    }
    return {pid.load(std::memory_order_relaxed), start_time.load(std::memory_order_relaxed)};
}

bool is_alive(int32_t pid, uint64_t start_time)
{
    const uint64_t now_start = start_time_of(pid);
    // A reused pid does not pass for the old owner: an entry with pid 500 and start time 1000 is
    // dead once pid 500 reports 9000.
    return now_start != 0 && now_start == start_time;
}

long futex(std::atomic<uint32_t> &word, int operation, uint32_t value, const struct timespec *timeout)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex word is a plain 32-bit word");
    // Neither operation used here carries the private flag, because waiters and wakers may be in
    // different processes.
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), operation, value, timeout, nullptr, 0);
}

}  // namespace

int64_t monotonic_now_ns() noexcept
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

ModelScheduler::ModelScheduler(void *mapping, size_t mapped_size, DeviceSchedule *devices, size_t device_count)
    : m_mapping(mapping), m_mapped_size(mapped_size), m_devices(devices), m_device_count(device_count)
{
}

// Only unmaps: the mutexes stay as they are, since other processes may still be using the same
// region.
ModelScheduler::~ModelScheduler() { ::munmap(m_mapping, m_mapped_size); }

std::string ModelScheduler::file_name(const std::string &group_id) { return registry_file_name("scheduler-", group_id); }

Expected<std::shared_ptr<ModelScheduler>> ModelScheduler::create_private(const std::vector<int64_t> &switch_times_ns)
{
    const size_t size = region_size(switch_times_ns.size());
    // Shared although anonymous, so that a fork child works on the same schedules; a private
    // mapping would give it a copy at its first write.
    void *mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return make_unexpected(HAILO_OUT_OF_HOST_MEMORY);
    }
    if (!init_region(mapping, switch_times_ns)) {
        ::munmap(mapping, size);
        return make_unexpected(HAILO_INTERNAL_FAILURE);
    }
    return std::shared_ptr<ModelScheduler>(
        new ModelScheduler(mapping, size, devices_of(mapping), switch_times_ns.size()));
}

Expected<std::shared_ptr<ModelScheduler>> ModelScheduler::open_shared(const Registry &registry,
                                                                      const std::string &group_id, bool fresh,
                                                                      const std::vector<int64_t> &switch_times_ns)
{
    const std::string name = file_name(group_id);
    const int fd = registry.open_file(name);
    if (fd < 0) {
        return make_unexpected(registry_failure);
    }
    const size_t size = region_size(switch_times_ns.size());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        std::fprintf(stderr, "hailort: refusing %s/%s: it is not a regular file of this user\n",
                     registry.path().c_str(), name.c_str());
        return make_unexpected(registry_failure);
    }
    // An empty file is always remade, as a region takes at least the header's 64 bytes.
    const bool remake = fresh || static_cast<size_t>(info.st_size) != size;
    // Cutting to 0 first drops the old contents, so the file grows back as zeros and has no valid
    // magic until init_region writes the header.
    if (remake && (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        const hailo_status status = registry.report("size", name);
        ::close(fd);
        return make_unexpected(status);
    }
    void *mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED) {
        return make_unexpected(registry.report("map", name));
    }
    // A file of the right size with a wrong header is refused, not overwritten.
    const bool usable = remake ? init_region(mapping, switch_times_ns) : region_matches(mapping, switch_times_ns.size());
    if (!usable) {
        ::munmap(mapping, size);
        std::fprintf(stderr, "hailort: %s/%s holds no scheduler of this group; remove it\n", registry.path().c_str(),
                     name.c_str());
        return make_unexpected(registry_failure);
    }
    return std::shared_ptr<ModelScheduler>(
        new ModelScheduler(mapping, size, devices_of(mapping), switch_times_ns.size()));
}

ScheduleLock::ScheduleLock(DeviceSchedule &device) : m_device(device)
{
    if (pthread_mutex_lock(&device.mutex) == EOWNERDEAD) {
        // On EOWNERDEAD the mutex is held, but unlocking it without this call would make it
        // unusable for good. Removing entries may change what waiters wait for, hence the wake.
        pthread_mutex_consistent(&device.mutex);
        remove_dead_owners(device, monotonic_now_ns());
        wake_device_waiters(device);
    }
}

ScheduleLock::~ScheduleLock() { pthread_mutex_unlock(&m_device.mutex); }

bool owned_by_this_process(const ScheduleEntry &entry)
{
    const ProcessIdentity self = this_process();
    return entry.in_use != 0 && entry.owner_pid == self.pid && entry.owner_start_time == self.start_time;
}

void remove_dead_owners(DeviceSchedule &device, int64_t now_ns)
{
    for (uint32_t i = 0; i < scheduled_models_max; ++i) {
        const ScheduleEntry &entry = device.entries[i];
        // The tests run from cheap to costly: /proc is read only for entries in use by another
        // process.
        if (entry.in_use != 0 && !owned_by_this_process(entry) && !is_alive(entry.owner_pid, entry.owner_start_time)) {
            remove_entry(device, static_cast<int32_t>(i), now_ns);
        }
    }
}

int32_t this_process_pid() { return this_process().pid; }

uint64_t this_process_start_time() { return this_process().start_time; }

void wake_device_waiters(DeviceSchedule &device)
{
    // The word advances before sleepers is read, while a waiter counts itself before it reads the
    // word. In either interleaving the waker sees the sleeper or the waiter sees the new word, so
    // no wake-up is lost and the system call is skipped when nobody sleeps.
    device.wake_word.fetch_add(1);
    if (device.sleepers.load() > 0) {
        futex(device.wake_word, FUTEX_WAKE, INT_MAX, nullptr);
    }
}

// The caller must read `seen` before it checks the schedule: a change after that read then ends
// the wait at once. With a limit of 0 the word is checked once, without sleeping.
bool wait_for_device_change(DeviceSchedule &device, uint32_t seen, std::chrono::milliseconds limit)
{
    const int64_t deadline = monotonic_now_ns() + static_cast<int64_t>(limit.count()) * 1'000'000;
    device.sleepers.fetch_add(1);
    bool changed = false;
    for (;;) {
        if (device.wake_word.load() != seen) {
            changed = true;
            break;
        }
        // Worked out anew in each pass, so that signals and spurious wake-ups do not stretch the
        // wait beyond the limit.
        const int64_t left = deadline - monotonic_now_ns();
        if (left <= 0) {
            break;
        }
        // The futex takes a relative time here: 1500 ms left become 1 s and 500,000,000 ns.
        const struct timespec timeout {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        // The kernel sleeps only if the word still equals `seen`, which covers a change since the
        // check above. The result is not needed, as the loop checks the word and the time again.
        futex(device.wake_word, FUTEX_WAIT, seen, &timeout);
    }
    device.sleepers.fetch_sub(1);
    return changed;
}

}  // namespace hailort::sim_internal
