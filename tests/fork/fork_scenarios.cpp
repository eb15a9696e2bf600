/*
 * Builds the load that forks happen under and the checks made on both sides of a fork. Busy starts
 * threads that loop over Configure or Forward calls and count those that turn out other than
 * intended. fork_and_check forks in the midst of that, lets the child exercise inherited agents
 * and turns a failure text into exit status 1, which wait_child collects. The small helpers turn
 * ZMException into a bool, so that an expected failure can be counted like an expected success.
 */
#include "fork_scenarios.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <hailort_sim/control.hpp>

#include <chrono>
#include <cstring>

#include "hailo_runtime_agent.h"
#include "zm_error_handling.h"
#include "zm_trace.h"

namespace fork_test {

namespace {

const ZM::json kHailo8 = ZM::json::parse(R"({"DEVICE": [{"DeviceType": "HAILO8"}]})");
// No such device is attached: Configure reports, through the collection, trace and log.
const ZM::json kMissingDevice = ZM::json::parse(R"({"DEVICE": [{"DeviceType": "HAILO10H"}]})");

struct LoadName {
    Load load;
    const char* name;
};
// Both lookups below read this table: a Load without a row gets the name "" and cannot be chosen
// by name.
constexpr LoadName kLoadNames[] = {{Load::Idle, "idle"},
                                   {Load::ConfigureErrors, "configure-errors"},
                                   {Load::Configures, "configures"},
                                   {Load::LaunchErrors, "launch-errors"},
                                   {Load::Frames, "frames"},
                                   {Load::HalfFail, "half-fail"}};

// The same model file under a path of its own, which the stand-in keys the fault by.
std::string failing_spelling(const std::string& model_path) {
    const size_t slash = model_path.rfind('/');
    // "dir/m.hef" becomes "dir/./m.hef". Without a slash, npos + 1 wraps to 0, so "m.hef" becomes
    // "./m.hef".
    return model_path.substr(0, slash + 1) + "./" + model_path.substr(slash + 1);
}

ZM::BasicTensorVector classifier_input(uint32_t seed) {
    ZM::BasicTensorVector inputs(1);
    inputs[0].alloc(0, "in", {1, 224, 224, 3}, ZM_UINT8, {}, nullptr);
    // Only the low byte of the seed counts, so seeds 1 and 257 give the same input.
    std::memset(inputs[0].data, static_cast<int>(seed & 0xff), inputs[0].linear_size);
    return inputs;
}

// Passes only with exactly one output. Exceptions other than ZMException go through, and on a load
// thread they would end the process.
bool frame_runs(ZM::RuntimeAgentIf& agent, uint32_t seed) {
    try {
        return agent.Forward(classifier_input(seed)).size() == 1;
    } catch (const ZMException&) {
        return false;
    }
}

bool forward_fails(ZM::RuntimeAgentIf& agent, uint32_t seed) {
    try {
        agent.Forward(classifier_input(seed));
        return false;
    } catch (const ZMException&) {
        return true;
    }
}

bool configure_fails(ZM::RuntimeAgentIf& agent) {
    try {
        agent.Configure(kMissingDevice);
        return false;
    } catch (const ZMException&) {
        return true;
    }
}

bool configure_runs(ZM::RuntimeAgentIf& agent) {
    try {
        agent.Configure(kHailo8);
        return true;
    } catch (const ZMException&) {
        return false;
    }
}

}  // namespace

const char* load_name(Load load) {
    for (const LoadName& entry : kLoadNames) {
        if (entry.load == load)
            return entry.name;
    }
    return "";
}

// Leaves `load` untouched when the name is unknown.
bool load_from_name(const std::string& name, Load& load) {
    for (const LoadName& entry : kLoadNames) {
        if (name == entry.name) {
            load = entry.load;
            return true;
        }
    }
    return false;
}

AgentPtr configured_agent(const std::string& model_path) {
    AgentPtr agent(createRuntimeAgent(model_path.c_str()), freeRuntimeAgent);
    agent->Configure(kHailo8);
    return agent;
}

Busy::Busy(Load load, unsigned threads, const std::string& model_path)
    : m_model_path(model_path),
      m_healthy(configured_agent(model_path)),
      m_failing(configured_agent(failing_spelling(model_path))) {
    // Fails the Forward calls of the failing agent while they hold its launch lock.
    hailort_sim::set_model_fault(failing_spelling(model_path),
                                 hailort_sim::Operation::wait_for_async_ready, HAILO_TIMEOUT);
    // The fault is set for an idle load too, but no thread runs into it.
    if (load == Load::Idle)
        return;
    for (unsigned t = 0; t < threads; ++t)
        m_threads.emplace_back([this, load, t] { run(load, t); });
    // Returns only once the load is under way. The count is shared: with 4 threads it waits for 4
    // finished calls in total, whichever threads made them.
    while (m_calls.load() < threads)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Busy::~Busy() {
    // The threads are joined before the fault is lifted, since a Forward meant to fail could
    // otherwise succeed and count as wrong. The join must also precede the release of the agents,
    // which the threads use through plain references.
    m_stop = true;
    for (std::thread& thread : m_threads)
        thread.join();
    hailort_sim::set_model_fault(failing_spelling(m_model_path),
                                 hailort_sim::Operation::wait_for_async_ready, HAILO_SUCCESS);
}

void Busy::run(Load load, unsigned index) {
    const bool configures = load == Load::ConfigureErrors || load == Load::Configures;
    // Stays null for the frame loads, which share the two agents of Busy instead.
    AgentPtr own(configures ? createRuntimeAgent(m_model_path.c_str()) : nullptr, freeRuntimeAgent);
    // Odd threads fail under HalfFail: of 8 threads, 1, 3, 5 and 7 fail while 0, 2, 4 and 6 run
    // frames.
    const bool fails = load == Load::LaunchErrors || (load == Load::HalfFail && index % 2 == 1);
    for (uint32_t call = 0; !m_stop.load(); ++call) {
        bool as_meant;
        if (load == Load::ConfigureErrors)
            as_meant = configure_fails(*own);
        else if (load == Load::Configures)
            as_meant = configure_runs(*own);
        else if (fails)
            as_meant = forward_fails(*m_failing, call);
        else
            as_meant = frame_runs(*m_healthy, call);
        m_wrong += !as_meant;
        ++m_calls;
    }
}

std::string report_trace_and_run(ZM::RuntimeAgentIf& agent, const std::string& model_path) {
    AgentPtr fresh(createRuntimeAgent(model_path.c_str()), freeRuntimeAgent);
    if (!configure_fails(*fresh))
        return "a failing Configure did not report";
    ZMTrace::TracingFacility* facility = manageTracingFacility(nullptr);
    for (size_t i = 0; i < 2 * ZMTrace::TracingFacility::kRingCapacity; ++i)
        facility->traceDo(ZMTrace::Message, "ForkTest::record", 0, nullptr, 0);
    if (!frame_runs(agent, 1))
        return "no frame on the agent made before the fork";
    // The agent whose Configure has just failed is used again, so this also shows that it recovers
    // from the failure.
    fresh->Configure(kHailo8);
    if (!frame_runs(*fresh, 2))
        return "no frame on a fresh agent";
    return "";
}

bool child_use_from_name(const std::string& name, ChildUse& use) {
    if (name == "run-frames")
        use = ChildUse::RunFrames;
    else if (name == "reconfigure-and-free")
        use = ChildUse::ReconfigureAndFree;
    else
        return false;
    return true;
}

std::string reconfigure_run_and_free(const std::vector<ZM::RuntimeAgentIf*>& agents) {
    // One of the agents may come from Busy with its fault still set, which would fail its frame
    // here.
    hailort_sim::clear_faults();
    for (size_t i = 0; i < agents.size(); ++i) {
        const std::string which = "agent " + std::to_string(i) + ": ";
        try {
            agents[i]->Configure(kHailo8);
        } catch (const ZMException& e) {
            return which + "Configure failed: " + e.what();
        }
        if (!frame_runs(*agents[i], static_cast<uint32_t>(i)))
            return which + "no frame after Configure";
        // The caller's owning pointers still hold this address, so the process must end without
        // running their destructors. An early return above leaves this agent and the later ones
        // unfreed.
        freeRuntimeAgent(agents[i]);
    }
    return "";
}

Forked fork_and_check(const std::vector<ZM::RuntimeAgentIf*>& inherited,
                      const std::string& model_path, unsigned child_limit_s, ChildUse use) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // SIGALRM ends the child by default, which wait_child reports as 128 + 14 = 142.
        alarm(child_limit_s);  // a hang fails the child instead of hanging the test
        const std::string failed = use == ChildUse::RunFrames
                                       ? report_trace_and_run(*inherited.front(), model_path)
                                       : reconfigure_run_and_free(inherited);
        if (!failed.empty()) {
            // Written straight to the descriptor, since the child's stdio buffers are copies of
            // the parent's.
            const std::string line = "child: " + failed + "\n";
            (void)!write(2, line.data(), line.size());
        }
        // Skips destructors and exit handlers: the inherited owners would otherwise free agents
        // that reconfigure_run_and_free has already freed.
        _exit(failed.empty() ? 0 : 1);
    }
    const auto end = std::chrono::steady_clock::now();
    return {child, std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()};
}

int wait_child(pid_t child, unsigned limit_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    for (;;) {
        int status = 0;
        // Polls instead of blocking, so that the deadline can be checked. The status is read
        // first, so a child that has ended is reported even when the limit has just passed.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            // Reaps the killed child, so that it does not stay behind as a zombie.
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace fork_test
