// A configured model's side of the model scheduler: its batch at configure, and its settings.
#include "scheduled_model.hpp"
#include "states.hpp"

#include <hailo/infer_model.hpp>

namespace hailort {

namespace sim_internal {

// Checks a configured model's batch size, joins the model to the virtual device's scheduler if
// there is one, and later passes timeout, threshold and priority changes on to it. The batch size
// is checked first, so a bad one fails even without a scheduler. No scheduler is a success holding
// a null pointer, which change_setting() later answers with HAILO_INVALID_OPERATION.
Expected<std::shared_ptr<ScheduledModel>> schedule_model(const InferModelState &infer_model,
                                                         const ModelDescription &model)
{
    // Read once, so the value that passes the check is the one the scheduler gets, even if another
    // thread changes it meanwhile.
    const uint16_t batch_size = infer_model.batch_size.load(std::memory_order_relaxed);
    if (const hailo_status status = check_batch_size(batch_size, model.async_queue_size); status != HAILO_SUCCESS) {
        return make_unexpected(status);
    }
    if (!infer_model.scheduler) {
        return std::shared_ptr<ScheduledModel>();
    }
    return ScheduledModel::create(infer_model.scheduler, batch_size, model.async_queue_size);
}

namespace {

// The order of the checks decides the answer: an empty handle stops the process, a lost service
// connection comes next, and a missing scheduler last.
template <typename Set>
hailo_status change_setting(const std::shared_ptr<ConfiguredState> &state, const char *call, Set set)
{
    ConfiguredState &configured = require_state(state, call);
    if (const hailo_status status = connection_status(configured); status != HAILO_SUCCESS) {
        return status;
    }
    if (!configured.schedule) {
        return HAILO_INVALID_OPERATION;
    }
    return set(*configured.schedule);
}

}  // namespace
}  // namespace sim_internal

hailo_status ConfiguredInferModel::set_scheduler_timeout(const std::chrono::milliseconds &timeout)
{
    return sim_internal::change_setting(m_state, "set_scheduler_timeout",
                                        [&](sim_internal::ScheduledModel &model) { return model.set_timeout(timeout); });
}

hailo_status ConfiguredInferModel::set_scheduler_threshold(uint32_t threshold)
{
    return sim_internal::change_setting(m_state, "set_scheduler_threshold", [&](sim_internal::ScheduledModel &model) {
        return model.set_threshold(threshold);
    });
}

hailo_status ConfiguredInferModel::set_scheduler_priority(uint8_t priority)
{
    return sim_internal::change_setting(m_state, "set_scheduler_priority", [&](sim_internal::ScheduledModel &model) {
        return model.set_priority(priority);
    });
}

}  // namespace hailort
