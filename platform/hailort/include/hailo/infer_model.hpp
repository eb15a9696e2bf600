// Models loaded on a virtual device, configured for asynchronous inference, their bindings and jobs.
#ifndef HAILO_INFER_MODEL_HPP_
#define HAILO_INFER_MODEL_HPP_

#include "hailo/buffer.hpp"
#include "hailo/device.hpp"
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
struct InferStreamState;
struct ConfiguredState;
struct BindingsState;
struct JobState;
}  // namespace sim_internal

struct HAILORTAPI HAILO_SIM_ABI AsyncInferCompletionInfo {
    AsyncInferCompletionInfo(hailo_status completion_status) : status(completion_status) {}

    hailo_status status;
};

// One submitted frame. REQUIRES: unless wait or detach was called on it, the configured model it
// came from outlives it.
class HAILORTAPI HAILO_SIM_ABI AsyncInferJob final {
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

class HAILORTAPI HAILO_SIM_ABI ConfiguredInferModel final {
public:
    // Buffers for one submission. A copy is independent of its source.
    // REQUIRES: the configured model it came from outlives it.
    class HAILORTAPI Bindings final {
    public:
        class HAILORTAPI InferStream final {
        public:
            // The view serves every later submission of these bindings until it is replaced.
            hailo_status set_buffer(MemoryView view);
            // HAILO_NOT_FOUND unless the last buffer set was a memory view.
            Expected<MemoryView> get_buffer() const;
            // An input frame in user-memory planes whose data follow one another; the planes'
            // bytes_used must add up to the frame size. Outputs and DMA-buffer planes are refused.
            hailo_status set_pix_buffer(const hailo_pix_buffer_t &pix_buffer);
            Expected<hailo_pix_buffer_t> get_pix_buffer() const;
            // DMA buffers named by file descriptors are not simulated: HAILO_NOT_SUPPORTED.
            hailo_status set_dma_buffer(hailo_dma_buffer_t dma_buffer);
            Expected<hailo_dma_buffer_t> get_dma_buffer() const;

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

        // Without a name: the model's only input (output); HAILO_INVALID_OPERATION when it has several.
        Expected<InferStream> input();
        Expected<InferStream> output();
        Expected<InferStream> input(const std::string &name);
        Expected<InferStream> output(const std::string &name);
        Expected<InferStream> input() const;
        Expected<InferStream> output() const;
        Expected<InferStream> input(const std::string &name) const;
        Expected<InferStream> output(const std::string &name) const;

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
    // Several frames as one job: the callback runs once, after the last of them, with the first
    // failure's status (HAILO_SUCCESS when every frame succeeded). The queue must hold them all.
    Expected<AsyncInferJob> run_async(const std::vector<Bindings> &bindings,
                                      std::function<void(const AsyncInferCompletionInfo &)> callback =
                                          [](const AsyncInferCompletionInfo &) {});
    Expected<size_t> get_async_queue_size();
    // The model scheduler's settings of this model (HAILO_INVALID_OPERATION under
    // HAILO_SCHEDULING_ALGORITHM_NONE): a priority from 0 to 31 (HAILO_INVALID_ARGUMENT above),
    // which puts the model last in that priority's turn; the frames it waits for before it is
    // ready, up to its largest batch (HAILO_INVALID_ARGUMENT above); the time after its last
    // turn at which it is ready whatever it waits for.
    hailo_status set_scheduler_timeout(const std::chrono::milliseconds &timeout);
    hailo_status set_scheduler_threshold(uint32_t threshold);
    hailo_status set_scheduler_priority(uint8_t priority);
    // With scheduling NONE a configured model serves frames only while it is active, one at a time
    // per virtual device: HAILO_INVALID_OPERATION when it or another is active already, or when the
    // model scheduler is on. Frames submitted while it is not active fail with
    // HAILO_STREAM_NOT_ACTIVATED and shut it down. deactivate() always succeeds.
    hailo_status activate();
    hailo_status deactivate();
    // run_async, then the job's wait: HAILO_SUCCESS once the frame's callback has run, whatever the
    // frame's status; HAILO_TIMEOUT before. A refused submission returns its status and, unlike
    // run_async, leaves the configured model serving.
    hailo_status run(const Bindings &bindings, std::chrono::milliseconds timeout);
    // Aborts the pipeline: frames in flight complete with HAILO_STREAM_ABORT, and so does every
    // later submission. Returns once no frame is in flight.
    hailo_status shutdown();

private:
    friend struct sim_internal::Access;
    explicit ConfiguredInferModel(std::shared_ptr<sim_internal::ConfiguredState> state);

    std::shared_ptr<sim_internal::ConfiguredState> m_state;
};

// REQUIRES: the virtual device it came from outlives it.
class HAILORTAPI HAILO_SIM_ABI InferModel final {
public:
    class HAILORTAPI InferStream final {
    public:
        const std::string name() const;
        hailo_3d_image_shape_t shape() const;
        hailo_format_t format() const;
        size_t get_frame_size() const;
        Expected<hailo_nms_shape_t> get_nms_shape() const;
        std::vector<hailo_quant_info_t> get_quant_infos() const;
        bool is_nms() const;
        // The host-side type for models configured from now on: quantised, dequantised or cast
        // to and from the stream's own type; configure() refuses a narrowing cast with
        // HAILO_INVALID_ARGUMENT.
        void set_format_type(hailo_format_type_t type);
        // The host-side order; which pairs are converted, and how the rest fail, is in the docs.
        void set_format_order(hailo_format_order_t order);
        // Settings of host-side NMS. The stand-in's NMS outputs come from the device, which these
        // do not reach: they are accepted and change nothing.
        void set_nms_score_threshold(float32_t threshold);
        void set_nms_iou_threshold(float32_t threshold);
        void set_nms_max_proposals_per_class(uint32_t max_proposals_per_class);
        void set_nms_max_accumulated_mask_size(uint32_t max_accumulated_mask_size);

    private:
        friend struct sim_internal::Access;
        explicit InferStream(std::shared_ptr<sim_internal::InferStreamState> state);

        std::shared_ptr<sim_internal::InferStreamState> m_state;
    };

    ~InferModel();
    InferModel(const InferModel &) = delete;
    InferModel &operator=(const InferModel &) = delete;

    const Hef &hef() const;
    // REQUIRES: the infer model outlives the configured model.
    // Under the scheduler the batch is the burst of frames a pick sends; 0 (HAILO_DEFAULT_BATCH_SIZE)
    // takes the asynchronous queue size. configure() refuses more than 63 with
    // HAILO_INVALID_ARGUMENT, and more than the queue size with HAILO_INVALID_OPERATION.
    void set_batch_size(uint16_t batch_size);
    Expected<ConfiguredInferModel> configure();
    // Without a name: the model's only input (output); HAILO_INVALID_OPERATION when it has several.
    Expected<InferStream> input();
    Expected<InferStream> output();
    Expected<InferStream> input(const std::string &name);
    Expected<InferStream> output(const std::string &name);
    const std::vector<InferStream> &inputs() const;
    const std::vector<InferStream> &outputs() const;
    const std::vector<std::string> &get_input_names() const;
    const std::vector<std::string> &get_output_names() const;

private:
    friend struct sim_internal::Access;
    explicit InferModel(std::unique_ptr<sim_internal::InferModelState> state);

    std::unique_ptr<sim_internal::InferModelState> m_state;
};

}  // namespace hailort

// The virtual device that loads models, which the vendor's header brings in too; after the
// classes above, which it refers to.
#include "hailo/vdevice.hpp"

#endif  // HAILO_INFER_MODEL_HPP_
