// Names client code meets through one of the runtime's headers, HAILORT_HEADER, included alone:
// those the vendor's header of that name brings in, from the standard library, the C library and
// the runtime's own headers. Compiled once per header against each header set.
#include HAILORT_HEADER

namespace names {

// Through hailort.h, which every header includes.
inline long c_part() {
    // The sum has no meaning: each term uses a name the header must bring in, and the check is
    // that the file compiles. Here those are the socket, time and process declarations, the
    // integer limits and offsetof.
    struct sockaddr_in address {};
    struct timeval time {};
    socklen_t length = sizeof address;
    return INT_MAX + static_cast<long>(getpid()) + static_cast<long>(inet_addr("127.0.0.1")) +
           time.tv_sec + length + static_cast<long>(sizeof(bool)) +
           static_cast<long>(offsetof(hailo_version_t, minor)) + static_cast<long>(UINT32_MAX > 0);
}

#if defined(HAILORT_NAMES_EXPECTED)
// This part and those after it are compiled only when their macro is defined, so the build has to
// pair the macros with HAILORT_HEADER. A name the header fails to bring in then stops the
// compilation.
inline int expected_part() {
    assert(true);
    std::ostringstream text;
    text << std::runtime_error("x").what();
    hailort::Expected<int> value(1);
    return static_cast<int>(text.str().size()) + value.value() + std::move(1) +
           std::is_same<int, int>::value;
}
#endif

#if defined(HAILORT_NAMES_BUFFER)
// Needs smart pointers, strings and type traits as well as MemoryView, whose default constructor
// must exist.
inline int buffer_part() {
    std::unique_ptr<int> owned(new int(1));
    std::string text = "x";
    hailort::MemoryView view;
    return *owned + static_cast<int>(text.size() + view.size()) +
           static_cast<int>(std::is_integral<uint8_t>::value);
}
#endif

#if defined(HAILORT_NAMES_HEF)
// sizeof needs Hef to be a complete type, so a forward declaration in the header would not do.
inline int hef_part() {
    std::map<std::string, std::vector<int>> table;
    std::shared_ptr<int> shared = std::make_shared<int>(1);
    return static_cast<int>(table.size()) + *shared + static_cast<int>(sizeof(hailort::Hef));
}
#endif

#if defined(HAILORT_NAMES_COMMON)
inline double common_part() {
    std::chrono::milliseconds time(1);
    std::vector<double> values{std::sqrt(4.0)};
    const std::string order = hailort::HailoRTCommon::get_format_order_str(HAILO_FORMAT_ORDER_NHWC);
    return static_cast<double>(time.count()) + values.front() + static_cast<double>(order.size());
}
#endif

#if defined(HAILORT_NAMES_DEVICE)
// Covers the threading names, the hash map, std::function and poll. Device appears only as a
// pointer, so a declaration is enough and no device is opened.
inline int device_part() {
    std::atomic<int> count{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<int, int> table;
    std::function<int()> call = [] { return 1; };
    struct pollfd poll_entry {};
    std::lock_guard<std::mutex> lock(mutex);
    changed.notify_all();
    return count.load() + static_cast<int>(table.size()) + call() + poll_entry.events +
           static_cast<int>(sizeof(hailort::Device*));
}
#endif

#if defined(HAILORT_NAMES_VDEVICE)
inline int vdevice_part() {
    return static_cast<int>(sizeof(hailort::VDevice*) + sizeof(hailort::Hef*));
}
#endif

#if defined(HAILORT_NAMES_INFER_MODEL)
// Constructs a ConfiguredInferModel without a device, so the class must be complete and have a
// default constructor.
inline int infer_model_part() {
    hailort::ConfiguredInferModel configured;
    return static_cast<int>(sizeof(hailort::VDevice*) + sizeof(configured) +
                            sizeof(hailort::AsyncInferJob));
}
#endif

#if defined(HAILORT_NAMES_UMBRELLA)
// fegetround and floor are used without std::, so the C headers' global names must be visible.
inline int umbrella_part() {
    return fegetround() + static_cast<int>(floor(1.5)) +
           static_cast<int>(sizeof(hailort::DmaMappedBuffer*));
}
#endif

}  // namespace names

// Only c_part() runs. With a 64-bit long its terms add to INT_MAX without wrapping, so the sum is
// not zero and the program exits with 0.
int main() { return static_cast<int>(names::c_part() == 0); }
