// The model scheduler: which model's frames a device serves next (priority, turns in configure
// order, threshold and timeout, bursts), what a switch costs, the settings' statuses, and one
// scheduler for the processes of a group, which a process that dies does not block.
#include "sim_test_support.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sim_test;
using namespace std::chrono_literals;
using hailort::AsyncInferJob;
using hailort::ConfiguredInferModel;
using hailort::VDevice;
using Clock = std::chrono::steady_clock;

std::string one_device_inventory(unsigned switch_time_us)
{
    return R"({"format": "hailort-sim-inventory", "version": 1, "devices": [
        {"id": "0000:01:00.0", "architecture": "HAILO8", "switch_time_us": )" +
           std::to_string(switch_time_us) + "}]}";
}

hailo_vdevice_params_t params_for(std::vector<hailo_device_id_t> &storage, bool service,
                                  hailo_scheduling_algorithm_t algorithm = HAILO_SCHEDULING_ALGORITHM_ROUND_ROBIN)
{
    hailo_vdevice_params_t params = service_params(storage, {"0000:01:00.0"});
    params.multi_process_service = service;
    params.group_id = service ? "SIM_TEST" : HAILO_UNIQUE_VDEVICE_GROUP_ID;
    params.scheduling_algorithm = algorithm;
    return params;
}

// What a model of the test asks of the scheduler before it runs.
struct ModelSettings {
    uint16_t batch = 0;
    uint8_t priority = HAILO_SCHEDULER_PRIORITY_NORMAL;
    uint32_t threshold = 0;
    std::chrono::milliseconds timeout{0};
};

// Models configured on one virtual device in the order given, each with a letter that its frames
// write into the order of completion.
class Models {
public:
    Models(VDevice &vdevice, const std::vector<ModelSettings> &settings, unsigned device_time_us = 0)
        : m_model_file(4, device_time_us)
    {
        for (const ModelSettings &s : settings) {
            auto model = vdevice.create_infer_model(m_model_file.path()).release();
            model->set_batch_size(s.batch);
            auto configured = model->configure().release();
            if (s.priority != HAILO_SCHEDULER_PRIORITY_NORMAL) {
                EXPECT_EQ(configured.set_scheduler_priority(s.priority), HAILO_SUCCESS);
            }
            if (s.threshold != 0 || s.timeout.count() != 0) {
                EXPECT_EQ(configured.set_scheduler_threshold(s.threshold), HAILO_SUCCESS);
                EXPECT_EQ(configured.set_scheduler_timeout(s.timeout), HAILO_SUCCESS);
            }
            m_models.push_back(std::move(model));
            m_configured.push_back(configured);
        }
        m_frames.reserve(64);
    }

    ConfiguredInferModel &configured(size_t model) { return m_configured[model]; }

    // One frame of model `model` (0 is 'A'), whose completion appends the letter.
    void submit(size_t model)
    {
        auto &frame = m_frames.emplace_back(std::make_unique<FrameOf>(m_configured[model]));
        const char letter = static_cast<char>('A' + model);
        ASSERT_EQ(m_configured[model].wait_for_async_ready(10s, 1), HAILO_SUCCESS);
        auto job = m_configured[model].run_async(frame->bindings, [this, letter](const auto &info) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_order += info.status == HAILO_SUCCESS ? letter : '!';
        });
        ASSERT_TRUE(job) << job.status();
        m_jobs.push_back(job.release());
    }

    std::string wait_all()
    {
        for (AsyncInferJob &job : m_jobs) {
            EXPECT_EQ(job.wait(10s), HAILO_SUCCESS);
        }
        m_jobs.clear();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_order;
    }

    ~Models() { wait_all(); }

private:
    struct FrameOf {
        explicit FrameOf(ConfiguredInferModel &configured) : input(48), output(40)
        {
            bindings = configured.create_bindings().release();
            EXPECT_EQ(bindings.input()->set_buffer(hailort::MemoryView(input.data(), input.size())), HAILO_SUCCESS);
            EXPECT_EQ(bindings.output()->set_buffer(hailort::MemoryView(output.data(), output.size())),
                      HAILO_SUCCESS);
        }
        std::vector<uint8_t> input;
        std::vector<uint8_t> output;
        ConfiguredInferModel::Bindings bindings;
    };

    SmallModel m_model_file;
    std::vector<std::shared_ptr<hailort::InferModel>> m_models;
    std::vector<ConfiguredInferModel> m_configured;
    std::vector<std::unique_ptr<FrameOf>> m_frames;
    std::vector<AsyncInferJob> m_jobs;
    std::mutex m_mutex;
    std::string m_order;
};

class SchedulerTest : public SimTest {
protected:
    void use_switch_time(unsigned switch_time_us)
    {
        ASSERT_EQ(hailort_sim::replace_inventory(one_device_inventory(switch_time_us)), HAILO_SUCCESS);
    }
    void SetUp() override
    {
        SimTest::SetUp();
        use_switch_time(0);
    }
};

struct OrderCase {
    const char *what;
    std::vector<ModelSettings> models;  // configured after the blocker, which is configured first
    const char *submitted;              // letters, in submission order
    const char *served;                 // the order the device serves them in
    bool reprioritise_a = false;        // set A's priority again to its own value before submitting
};

class ScheduleOrderTest : public SchedulerTest, public ::testing::WithParamInterface<OrderCase> {};

// The blocker's long frame holds the device while the others' frames queue up; then the device
// serves them as the rules choose, one model after the other.
TEST_P(ScheduleOrderTest, TheDeviceServesModelsInTheOrderOfTheRules)
{
    const OrderCase &c = GetParam();
    std::vector<hailo_device_id_t> storage;
    auto vdevice = VDevice::create(params_for(storage, false)).release();
    Models blocker(*vdevice, {ModelSettings{}}, 100'000);
    Models models(*vdevice, c.models);
    if (c.reprioritise_a) {
        ASSERT_EQ(models.configured(0).set_scheduler_priority(c.models[0].priority), HAILO_SUCCESS);
    }
    blocker.submit(0);
    std::this_thread::sleep_for(10ms);  // on the device by now
    for (const char *letter = c.submitted; *letter != '\0'; ++letter) {
        models.submit(static_cast<size_t>(*letter - 'A'));
    }
    EXPECT_EQ(blocker.wait_all(), "A");
    EXPECT_EQ(models.wait_all(), c.served) << c.what;
}

ModelSettings batch(uint16_t frames) { return ModelSettings{frames}; }
ModelSettings priority(uint8_t value) { return ModelSettings{1, value}; }
ModelSettings waits_for(uint32_t threshold, std::chrono::milliseconds timeout)
{
    return ModelSettings{0, HAILO_SCHEDULER_PRIORITY_NORMAL, threshold, timeout};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleOrderTest,
    ::testing::Values(
        OrderCase{"equal priorities take turns in configure order", {batch(1), batch(1), batch(1)}, "CCBBAA",
                  "ABCABC"},
        OrderCase{"a burst of the batch size", {batch(2), batch(2)}, "AAAABBBB", "AABBAABB"},
        OrderCase{"batch 0 bursts the queue size", {batch(0), batch(0)}, "AAAABBBB", "AAAABBBB"},
        OrderCase{"a higher priority first, and it streams on past its burst", {priority(16), priority(17), priority(16)},
                  "AABBCC", "BBACAC"},
        OrderCase{"the highest priority, 31, over the lowest, 0", {priority(0), priority(31)}, "AABB", "BBAA"},
        OrderCase{"a new priority puts the model last in its turn", {batch(1), batch(1), batch(1)}, "ABC", "BCA", true},
        OrderCase{"below its threshold a model waits while others are ready", {waits_for(3, 10s), batch(0)}, "AABB",
                  "BBAA"},
        OrderCase{"reaching its threshold makes it ready", {waits_for(2, 10s), batch(0)}, "AABB", "AABB"},
        OrderCase{"a passed timeout makes it ready below its threshold", {waits_for(3, 1ms), batch(0)}, "AABB",
                  "AABB"},
        OrderCase{"alone below its threshold it still gets the device", {waits_for(3, 10s)}, "AA", "AA"}));

TEST_F(SchedulerTest, LoadingAnotherModelCostsTheSwitchTime)
{
    use_switch_time(20'000);
    std::vector<hailo_device_id_t> storage;
    auto vdevice = VDevice::create(params_for(storage, false)).release();
    const auto time_of = [&](const char *frames, size_t model_count) {
        Models models(*vdevice, std::vector<ModelSettings>(model_count, batch(1)));
        const auto start = Clock::now();
        for (const char *letter = frames; *letter != '\0'; ++letter) {
            models.submit(static_cast<size_t>(*letter - 'A'));
        }
        models.wait_all();
        return Clock::now() - start;
    };
    // Each of the eight frames needs its model loaded; one model is loaded once.
    EXPECT_GE(time_of("ABABABAB", 2), 8 * 20ms);
    EXPECT_LT(time_of("AAAAAAAA", 1), 4 * 20ms);
}

struct SettingCase {
    const char *what;
    std::function<hailo_status(ConfiguredInferModel &)> set;
    hailo_status with_scheduler;
};

class SettingStatusTest : public SchedulerTest, public ::testing::WithParamInterface<SettingCase> {};

// The same statuses on the service and without it, at any time, frames in flight or not; all of
// them HAILO_INVALID_OPERATION without the scheduler.
TEST_P(SettingStatusTest, SettersGiveTheRuntimesStatuses)
{
    const SettingCase &c = GetParam();
    for (const bool service : {false, true}) {
        for (const auto algorithm : {HAILO_SCHEDULING_ALGORITHM_ROUND_ROBIN, HAILO_SCHEDULING_ALGORITHM_NONE}) {
            if (service && algorithm == HAILO_SCHEDULING_ALGORITHM_NONE) {
                continue;  // refused at VDevice::create
            }
            std::vector<hailo_device_id_t> storage;
            auto vdevice = VDevice::create(params_for(storage, service, algorithm)).release();
            {
                Models models(*vdevice, {ModelSettings{}}, 20'000);
                ConfiguredInferModel &configured = models.configured(0);
                const hailo_status expected =
                    algorithm == HAILO_SCHEDULING_ALGORITHM_NONE ? HAILO_INVALID_OPERATION : c.with_scheduler;
                EXPECT_EQ(c.set(configured), expected) << c.what << ", service " << service;
                if (algorithm != HAILO_SCHEDULING_ALGORITHM_NONE) {
                    models.submit(0);
                    EXPECT_EQ(c.set(configured), expected) << c.what << " with a frame in flight";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingStatusTest,
    ::testing::Values(
        SettingCase{"priority 0", [](auto &m) { return m.set_scheduler_priority(0); }, HAILO_SUCCESS},
        SettingCase{"priority 31", [](auto &m) { return m.set_scheduler_priority(31); }, HAILO_SUCCESS},
        SettingCase{"priority 32", [](auto &m) { return m.set_scheduler_priority(32); }, HAILO_INVALID_ARGUMENT},
        SettingCase{"priority 255", [](auto &m) { return m.set_scheduler_priority(255); }, HAILO_INVALID_ARGUMENT},
        SettingCase{"threshold 0", [](auto &m) { return m.set_scheduler_threshold(0); }, HAILO_SUCCESS},
        SettingCase{"threshold of the largest batch (the queue's 4)",
                    [](auto &m) { return m.set_scheduler_threshold(4); }, HAILO_SUCCESS},
        SettingCase{"threshold above the largest batch", [](auto &m) { return m.set_scheduler_threshold(5); },
                    HAILO_INVALID_ARGUMENT},
        SettingCase{"timeout 0", [](auto &m) { return m.set_scheduler_timeout(0ms); }, HAILO_SUCCESS},
        SettingCase{"timeout of a day", [](auto &m) { return m.set_scheduler_timeout(24h); }, HAILO_SUCCESS},
        SettingCase{"negative timeout", [](auto &m) { return m.set_scheduler_timeout(-1ms); }, HAILO_SUCCESS}));

// A process of its own that joins the group SIM_TEST, submits frames of the model and reports over
// a pipe once the first is queued; killed or let finish by the test. When this process holds a
// virtual device of the group already, `held`, the fork goes with its hooks, so that the child
// can use the group.
class GroupProcess {
public:
    GroupProcess(int frames, const std::string &model_path, VDevice *held = nullptr)
    {
        int queued[2];
        if (::pipe(queued) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        if (held != nullptr) {
            held->before_fork();
        }
        m_child = ::fork();
        if (m_child == 0) {
            ::close(queued[0]);
            ::alarm(30);
            if (held != nullptr && held->after_fork_in_child() != HAILO_SUCCESS) {
                ::_exit(4);
            }
            std::vector<hailo_device_id_t> storage;
            auto vdevice = VDevice::create(params_for(storage, true)).release();
            {
                auto model = vdevice->create_infer_model(model_path).release();
                auto configured = model->configure().release();
                std::vector<uint8_t> input(48);
                std::vector<uint8_t> output(40);
                auto bindings = configured.create_bindings().release();
                bindings.input()->set_buffer(hailort::MemoryView(input.data(), input.size()));
                bindings.output()->set_buffer(hailort::MemoryView(output.data(), output.size()));
                std::vector<AsyncInferJob> jobs;
                for (int i = 0; i < frames; ++i) {
                    configured.wait_for_async_ready(10s, 1);
                    jobs.push_back(configured.run_async(bindings).release());
                    if (i == 0) {
                        (void)!::write(queued[1], "q", 1);
                    }
                }
                for (auto &job : jobs) {
                    job.wait(20s);
                }
            }
            ::_exit(0);
        }
        if (held != nullptr) {
            held->after_fork_in_parent();
        }
        ::close(queued[1]);
        char unused = 0;
        (void)!::read(queued[0], &unused, 1);
        ::close(queued[0]);
    }

    void kill() { ::kill(m_child, SIGKILL); }

    int wait()
    {
        int status = 0;
        ::waitpid(m_child, &status, 0);
        m_child = -1;
        return status;
    }

    ~GroupProcess()
    {
        if (m_child > 0) {
            kill();
            wait();
        }
    }

private:
    pid_t m_child = -1;
};

// Frame counts of the two processes and of this one, each frame 20 ms on the device.
TEST_F(SchedulerTest, ProcessesOfAGroupShareTheDevicesTime)
{
    SmallModel model(4, 20'000);
    const auto start = Clock::now();
    {
        GroupProcess other(5, model.path());
        std::vector<hailo_device_id_t> storage;
        auto vdevice = VDevice::create(params_for(storage, true)).release();
        Models own(*vdevice, {ModelSettings{}}, 20'000);
        for (int i = 0; i < 4; ++i) {
            own.submit(0);
        }
        EXPECT_EQ(own.wait_all(), "AAAA");
        EXPECT_EQ(other.wait(), 0);
    }
    // Nine frames one after the other on one device; each process alone would take at most half.
    EXPECT_GE(Clock::now() - start, 9 * 20ms);
}

TEST_F(SchedulerTest, AProcessKilledWhileItsFrameIsOnTheDeviceLeavesTheDeviceToTheOthers)
{
    SmallModel slow(4, 5'000'000);
    GroupProcess other(2, slow.path());  // its first frame holds the device for 5 s
    std::vector<hailo_device_id_t> storage;
    auto vdevice = VDevice::create(params_for(storage, true)).release();
    Models own(*vdevice, {ModelSettings{}});
    own.submit(0);
    std::this_thread::sleep_for(50ms);
    other.kill();
    other.wait();
    const auto killed = Clock::now();
    EXPECT_EQ(own.wait_all(), "A");
    EXPECT_LT(Clock::now() - killed, 2s) << "the dead process's frame held the device on";
}

// What another process of the user, or a program of theirs, may leave at the scheduler's path:
// the group is refused with the registry's status, and nothing is written through a link.
TEST_F(SchedulerTest, ASchedulerFileThatIsNoRegularFileIsRefused)
{
    const std::string directory = std::getenv("HAILORT_SIM_RUNTIME_DIR");
    std::string name;
    {
        std::vector<hailo_device_id_t> storage;
        auto vdevice = VDevice::create(params_for(storage, true)).release();
        for (const auto &entry : std::filesystem::directory_iterator(directory)) {
            const std::string file = entry.path().filename().string();
            name = file.rfind("scheduler-", 0) == 0 ? file : name;
        }
    }
    ASSERT_FALSE(name.empty());
    const std::string path = directory + "/" + name;
    ASSERT_FALSE(std::filesystem::exists(path)) << "the group's last process removes it";
    zm_test::TempDir elsewhere;
    const std::string victim = write_file(elsewhere, "victim", "untouched");
    const std::pair<const char *, std::function<int()>> plants[] = {
        {"a link to a file of the user's", [&] { return ::symlink(victim.c_str(), path.c_str()); }},
        {"a dangling link", [&] { return ::symlink((elsewhere.path() + "none").c_str(), path.c_str()); }},
        {"a FIFO", [&] { return ::mkfifo(path.c_str(), 0600); }},
        {"a directory", [&] { return ::mkdir(path.c_str(), 0700); }},
    };
    for (const auto &[what, plant] : plants) {
        SCOPED_TRACE(what);
        ASSERT_EQ(plant(), 0);
        std::vector<hailo_device_id_t> storage;
        EXPECT_EQ(VDevice::create(params_for(storage, true)).status(), HAILO_FILE_OPERATION_FAILURE);
        std::filesystem::remove(path);
        std::vector<hailo_device_id_t> again;
        EXPECT_TRUE(VDevice::create(params_for(again, true))) << "the devices and the group were let go";
    }
    std::ifstream text(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), "untouched");
}

// Many threads of several models at once on one device: every frame ends, each with its status.
TEST_F(SchedulerTest, TwoHundredFiftySixThreadsOfFourModelsAllFinish)
{
    use_switch_time(10);
    SmallModel model(4, 0);
    std::vector<hailo_device_id_t> storage;
    auto vdevice = VDevice::create(params_for(storage, false)).release();
    struct Served {
        std::shared_ptr<hailort::InferModel> model;
        ConfiguredInferModel configured;
        std::mutex launch;  // the readiness wait and the submission of one frame, as the agent does
    };
    std::vector<std::unique_ptr<Served>> models;
    for (const int priority : {16, 16, 17, 3}) {
        auto served = std::make_unique<Served>();
        served->model = vdevice->create_infer_model(model.path()).release();
        served->configured = served->model->configure().release();
        ASSERT_EQ(served->configured.set_scheduler_priority(static_cast<uint8_t>(priority)), HAILO_SUCCESS);
        models.push_back(std::move(served));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 256; ++t) {
        threads.emplace_back([&, t] {
            Served &served = *models[static_cast<size_t>(t) % models.size()];
            std::vector<uint8_t> input(48, static_cast<uint8_t>(t));
            std::vector<uint8_t> output(40);
            auto bindings = served.configured.create_bindings().release();
            bindings.input()->set_buffer(hailort::MemoryView(input.data(), input.size()));
            bindings.output()->set_buffer(hailort::MemoryView(output.data(), output.size()));
            for (int frame = 0; frame < 8; ++frame) {
                AsyncInferJob job;
                {
                    std::lock_guard<std::mutex> lock(served.launch);
                    if (served.configured.wait_for_async_ready(20s, 1) != HAILO_SUCCESS) {
                        ++failures;
                        return;
                    }
                    job = served.configured.run_async(bindings).release();
                }
                failures += job.wait(20s) == HAILO_SUCCESS ? 0 : 1;
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(hailort_sim::observe().frames_completed, 256u * 8u);
}

// A process of the group killed at a random moment of its frames, on the device or inside the
// scheduler's lock: the device goes on serving the others.
TEST_F(SchedulerTest, AProcessKilledAtAnyMomentNeverBlocksTheDevice)
{
    SmallModel busy(4, 0);
    std::vector<hailo_device_id_t> storage;
    auto vdevice = VDevice::create(params_for(storage, true)).release();
    for (int round = 0; round < 10; ++round) {
        GroupProcess other(1 << 30, busy.path(), vdevice.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
        other.kill();
        other.wait();
        Models own(*vdevice, {ModelSettings{}});
        const auto killed = Clock::now();
        for (int i = 0; i < 4; ++i) {
            own.submit(0);
        }
        EXPECT_EQ(own.wait_all(), "AAAA") << "round " << round;
        EXPECT_LT(Clock::now() - killed, 2s) << "round " << round;
    }
}

}  // namespace
