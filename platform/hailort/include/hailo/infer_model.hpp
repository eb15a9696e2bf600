// Models loaded on a virtual device, configured for asynchronous inference, their bindings and jobs.
#ifndef HAILO_INFER_MODEL_HPP_
#define HAILO_INFER_MODEL_HPP_

#include "hailo/buffer.hpp"
#include "hailo/expected.hpp"
#include "hailo/hailort.h"
#include "hailo/hef.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hailort {

namespace sim_internal {
struct InferModelState;
struct ConfiguredState;
struct BindingsState;
struct JobState;
}  // namespace sim_internal

struct HAILORTAPI AsyncInferCompletionInfo {
    AsyncInferCompletionInfo(hailo_status completion_status) : status(completion_status) {}

    hailo_status status;
};

// One submitted frame. REQUIRES: unless wait or detach was called on it, the configured model it
// came from outlives it.
class HAILORTAPI AsyncInferJob final {
public:
    AsyncInferJob();
    AsyncInferJob(AsyncInferJob &&other) noexcept;
    AsyncInferJob &operator=(AsyncInferJob &&other) noexcept;
    AsyncInferJob(const AsyncInferJob &) = delete;
    AsyncInferJob &operator=(const AsyncInferJob &) = delete;
    // Unless wait or detach was called, waits for the frame, but only for a bounded time: the
    // frame may still be running when it returns.
    ~AsyncInferJob();

    // Disarms the destructor, then waits: HAILO_SUCCESS once the frame has finished (whatever its
    // own status), HAILO_TIMEOUT before; HAILO_SUCCESS at once for an empty job.
    hailo_status wait(std::chrono::milliseconds timeout);
    // Disarms the destructor.
    void detach();

private:
    friend struct sim_internal::Access;
    explicit AsyncInferJob(std::shared_ptr<sim_internal::JobState> state);
    void release_state() noexcept;
    void disarm() noexcept;

    std::shared_ptr<sim_internal::JobState> m_state;
    bool m_disarmed = false;
};

class HAILORTAPI ConfiguredInferModel final {
public:
    // Buffers for one submission. A copy is independent of its source.
    // REQUIRES: the configured model it came from outlives it.
    class HAILORTAPI Bindings final {
    public:
        class HAILORTAPI InferStream final {
        public:
            // The view serves every later submission of these bindings until it is replaced.
            hailo_status set_buffer(MemoryView view);
            Expected<MemoryView> get_buffer() const;

        private:
            friend struct sim_internal::Access;
            InferStream(std::shared_ptr<sim_internal::BindingsState> state, size_t slot);

            std::shared_ptr<sim_internal::BindingsState> m_state;
            size_t m_slot;
        };

        Bindings();
        Bindings(const Bindings &other);
        Bindings &operator=(const Bindings &other);
        Bindings(Bindings &&other) noexcept;
        Bindings &operator=(Bindings &&other) noexcept;
        ~Bindings();

        Expected<InferStream> input(const std::string &name);
        Expected<InferStream> output(const std::string &name);

    private:
        friend struct sim_internal::Access;
        explicit Bindings(std::shared_ptr<sim_internal::BindingsState> state);

        std::shared_ptr<sim_internal::BindingsState> m_state;
    };

    ConfiguredInferModel();
    ConfiguredInferModel(const ConfiguredInferModel &other);
    ConfiguredInferModel &operator=(const ConfiguredInferModel &other);
    ConfiguredInferModel(ConfiguredInferModel &&other) noexcept;
    ConfiguredInferModel &operator=(ConfiguredInferModel &&other) noexcept;
    ~ConfiguredInferModel();

    Expected<Bindings> create_bindings();
    // HAILO_SUCCESS as soon as frames_count frames fit into the asynchronous queue.
    hailo_status wait_for_async_ready(std::chrono::milliseconds timeout, uint32_t frames_count = 1);
    Expected<AsyncInferJob> run_async(const Bindings &bindings,
                                      std::function<void(const AsyncInferCompletionInfo &)> callback =
                                          [](const AsyncInferCompletionInfo &) {});
    Expected<size_t> get_async_queue_size();
    // Aborts the pipeline: frames in flight complete with HAILO_STREAM_ABORT, and so does every
    // later submission. Returns once no frame is in flight.
    hailo_status shutdown();

private:
    friend struct sim_internal::Access;
    explicit ConfiguredInferModel(std::shared_ptr<sim_internal::ConfiguredState> state);

    std::shared_ptr<sim_internal::ConfiguredState> m_state;
};

// REQUIRES: the virtual device it came from outlives it.
class HAILORTAPI InferModel final {
public:
    class HAILORTAPI InferStream final {
    public:
        const std::string name() const;
        hailo_3d_image_shape_t shape() const;
        hailo_format_t format() const;
        size_t get_frame_size() const;
        Expected<hailo_nms_shape_t> get_nms_shape() const;

    private:
        friend struct sim_internal::Access;
        InferStream(std::shared_ptr<const sim_internal::ModelDescription> description, hailo_stream_direction_t direction,
                    size_t index);

        std::shared_ptr<const sim_internal::ModelDescription> m_description;
        hailo_stream_direction_t m_direction;
        size_t m_index;
    };

    ~InferModel();
    InferModel(const InferModel &) = delete;
    InferModel &operator=(const InferModel &) = delete;

    const Hef &hef() const;
    // REQUIRES: the infer model outlives the configured model.
    Expected<ConfiguredInferModel> configure();
    Expected<InferStream> input(const std::string &name);
    Expected<InferStream> output(const std::string &name);
    const std::vector<std::string> &get_input_names() const;
    const std::vector<std::string> &get_output_names() const;

private:
    friend struct sim_internal::Access;
    explicit InferModel(std::unique_ptr<sim_internal::InferModelState> state);

    std::unique_ptr<sim_internal::InferModelState> m_state;
};

}  // namespace hailort

#endif  // HAILO_INFER_MODEL_HPP_
