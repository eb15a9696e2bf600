// Device discovery, opening and identification.
#include "dma_mappings.hpp"
#include "pcie_address.hpp"
#include "runtime.hpp"

#include <hailo/device.hpp>

namespace hailort {

namespace sim_internal {
namespace {

// Lists the devices of the runtime's inventory and opens them by id. Each lookup takes the current
// inventory from Runtime, gives up if that has an error status, and then lets an injected fault
// replace the normal result. The PCIe calls only translate between addresses and ids, and the
// calls without arguments take the first entry of a scan, so every open ends in create(device_id).
// An open device holds its record and its own DMA mappings, and is counted by Runtime from
// construction to destruction.
class SimDevice final : public Device {
public:
    explicit SimDevice(std::shared_ptr<const DeviceRecord> record) : m_record(std::move(record))
    {
        Runtime::instance().device_opened();
    }
    ~SimDevice() override { Runtime::instance().device_closed(); }

    Expected<hailo_device_identity_t> identify() override
    {
        if (const hailo_status fault = Runtime::instance().device_fault(*m_record, Operation::identify);
            fault != HAILO_SUCCESS) {
            return make_unexpected(fault);
        }
        return m_record->identity;
    }

    hailo_status dma_map(void *address, size_t size, hailo_dma_buffer_direction_t direction) override
    {
        return m_mappings.map(address, size, direction);
    }

    hailo_status dma_unmap(void *address, size_t size, hailo_dma_buffer_direction_t direction) override
    {
        return m_mappings.unmap(address, size, direction);
    }

private:
    // Shares ownership of the whole inventory, not of a separate record.
    const std::shared_ptr<const DeviceRecord> m_record;
    DmaMappings m_mappings;
};

}  // namespace
}  // namespace sim_internal

using sim_internal::Operation;
using sim_internal::Runtime;

Device::~Device() = default;

Expected<std::vector<std::string>> Device::scan()
{
    Runtime &runtime = Runtime::instance();
    const auto view = runtime.inventory();
    if (view.status != HAILO_SUCCESS) {
        return make_unexpected(view.status);
    }
    if (const hailo_status fault = runtime.runtime_fault(Operation::scan); fault != HAILO_SUCCESS) {
        return make_unexpected(fault);
    }
    std::vector<std::string> ids;
    ids.reserve(view.inventory->devices.size());
    // Keeps the inventory's order, which decides the device that create() opens.
    for (const auto &device : view.inventory->devices) {
        ids.push_back(device.id);
    }
    return ids;
}

Expected<std::unique_ptr<Device>> Device::create(const std::string &device_id)
{
    Runtime &runtime = Runtime::instance();
    const auto view = runtime.inventory();
    if (view.status != HAILO_SUCCESS) {
        return make_unexpected(view.status);
    }
    // A known id is subject to the faults of its own device; the runtime-wide open fault further
    // down applies only to an id that was not found.
    if (const sim_internal::DeviceRecord *device = view.inventory->find(device_id)) {
        if (const hailo_status fault = runtime.device_fault(*device, Operation::open); fault != HAILO_SUCCESS) {
            return make_unexpected(fault);
        }
        // The record lives as long as its inventory, which a replacement must not free under an open device.
        return std::unique_ptr<Device>(
            new sim_internal::SimDevice(std::shared_ptr<const sim_internal::DeviceRecord>(view.inventory, device)));
    }
    if (const hailo_status fault = runtime.runtime_fault(Operation::open); fault != HAILO_SUCCESS) {
        return make_unexpected(fault);
    }
    return make_unexpected(HAILO_INVALID_ARGUMENT);
}

Expected<std::vector<hailo_pcie_device_info_t>> Device::scan_pcie()
{
    auto ids = scan();
    if (!ids) {
        return make_unexpected(ids.status());
    }
    std::vector<hailo_pcie_device_info_t> addresses;
    for (const auto &id : ids.value()) {
        // Ids that are not PCIe addresses are skipped, so the list can be shorter than that of
        // scan(), or empty, and still be a success.
        if (const auto address = sim_internal::parse_pcie_address(id)) {
            addresses.push_back(*address);
        }
    }
    return addresses;
}

namespace sim_internal {
namespace {

// Opens the first device a scan lists; HAILO_OUT_OF_PHYSICAL_DEVICES when it lists none.
template <typename Found, typename Open>
Expected<std::unique_ptr<Device>> open_first(Expected<std::vector<Found>> found, Open open)
{
    // A failed scan keeps its own status, apart from a scan that worked and found nothing.
    if (!found) {
        return make_unexpected(found.status());
    }
    // front() on an empty vector is undefined, so this test has to come first.
    if (found.value().empty()) {
        return make_unexpected(HAILO_OUT_OF_PHYSICAL_DEVICES);
    }
    return open(found.value().front());
}

}  // namespace
}  // namespace sim_internal

Expected<std::unique_ptr<Device>> Device::create()
{
    return sim_internal::open_first(scan(), [](const std::string &id) { return create(id); });
}

Expected<std::unique_ptr<Device>> Device::create_pcie()
{
    // Opens the first device with a PCIe address, which need not be the first one scan() lists.
    return sim_internal::open_first(scan_pcie(), [](const hailo_pcie_device_info_t &info) { return create_pcie(info); });
}

Expected<std::unique_ptr<Device>> Device::create_pcie(const hailo_pcie_device_info_t &device_info)
{
    // The address is turned back into text and looked up as an id, so an address that is well
    // formed but not in the inventory fails inside create().
    const auto id = sim_internal::pcie_address_text(device_info);
    if (!id) {
        return make_unexpected(HAILO_INVALID_ARGUMENT);
    }
    return create(*id);
}

}  // namespace hailort
