// Arbitrary record sequences through the writer's formatting: scopes opened and closed in any
// order by several threads, messages of any bytes and length (embedded NULs, texts that wrap
// around the arena's end, texts over the 2047-character limit), any levels and timestamps.
// Whatever comes, every record is consumed once, arena space is given back, every text line
// ends with a line feed and every JSON line is one JSON document.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "trace_worker_handle.h"
#include "writer/trace_writer_state.h"
#include "zm_trace.h"

namespace {

using ZMTrace::TracingFacility;

const std::string kLongName(3000, 'N');
const char* const kNames[] = {"Fuzz::a", "Fuzz::b", "Fuzz::a", "", kLongName.c_str()};
const char kCallerText[] = "a text the caller keeps";

std::thread::id kThreadIds[3];
FILE* json_out = nullptr;
TracingFacility* facility = nullptr;

std::thread refuse_writer(TracingFacility*) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

size_t count_lines(const std::string& text) {
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

void check_json_lines() {
    std::fflush(stdout);
    const long size = std::ftell(json_out);
    std::string text(static_cast<size_t>(size), '\0');
    std::rewind(json_out);
    if (std::fread(text.data(), 1, text.size(), json_out) != text.size())
        zm_fuzz::fail("cannot read the JSON lines back");
    std::rewind(json_out);
    if (ftruncate(fileno(json_out), 0) != 0)
        zm_fuzz::fail("cannot empty the JSON line file");
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            zm_fuzz::fail("a JSON line does not end with a line feed");
        if (end - start + 1 > 2048)
            zm_fuzz::fail("a JSON line is longer than 2048 bytes");
        const std::string line = text.substr(start, end - start);
        if (!nlohmann::json::accept(line))
            zm_fuzz::fail("a JSON line is not a JSON document");
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string home = zm_fuzz::use_private_home();
    json_out = std::freopen((home + "/json-lines").c_str(), "w+", stdout);
    if (json_out == nullptr)
        zm_fuzz::fail("cannot capture standard output");
    for (std::thread::id& id : kThreadIds) {
        std::thread thread([&id] { id = std::this_thread::get_id(); });
        thread.join();
    }
    // No writer thread: this target formats every batch itself. One facility for all inputs, so
    // that the arena's write position comes round its end at ever other offsets.
    ZMTrace::spawn_writer_thread = refuse_writer;
    facility = new TracingFacility();
    facility->useOwnStream = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::ostringstream lines;
    facility->outStream = &lines;
    facility->statisticsEnabled = input.ConsumeBool();
    facility->traceToStdout = input.ConsumeBool();
    facility->statistics.clear();

    const uint64_t first = facility->ringWriteIndex.load();
    std::vector<std::pair<int64_t, uint8_t>> stamps;  // timestamp and thread of each record
    while (input.remaining_bytes() > 0 && stamps.size() < 2000) {
        const char* name = kNames[input.ConsumeIntegralInRange<size_t>(0, 4)];
        const unsigned level = input.ConsumeIntegral<uint8_t>();
        switch (input.ConsumeIntegralInRange(0, 5)) {
            case 0: facility->traceDo(ZMTrace::Begin, name, level, nullptr, 0); break;
            case 1: facility->traceDo(ZMTrace::End, name, level, nullptr, 0); break;
            case 2: {
                const std::string text =
                    input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(0, 3000));
                facility->tracePrintfDo(ZMTrace::Message, name, level, "%s", text.c_str());
                break;
            }
            case 3: {
                // A NUL inside the formatted text ends the stored message there.
                const std::string head = input.ConsumeRandomLengthString(64);
                facility->tracePrintfDo(ZMTrace::Message, name, level, "%s%c%s", head.c_str(), 0,
                                        "after the NUL");
                break;
            }
            case 4: facility->traceDo(ZMTrace::Message, name, level, kCallerText, 0); break;
            default: facility->traceDo(ZMTrace::Message, name, level, nullptr, 0); break;
        }
        // Clock readings as a system clock gives them: about now, or about 1970 (a clock set
        // back), each within some 18 minutes either way, so that scopes may even end before
        // they began.
        const int64_t epoch = input.ConsumeBool() ? 0 : int64_t{1700000000} * 1000000000;
        stamps.emplace_back(
            epoch + input.ConsumeIntegralInRange<int64_t>(-(int64_t{1} << 40), int64_t{1} << 40),
            input.ConsumeIntegralInRange(0, 2));
    }

    std::lock_guard<std::mutex> lock(facility->mutex);
    const uint64_t to = facility->ringWriteIndex.load();
    const uint64_t from = facility->ringReadIndex.load();
    // A full arena makes the recording thread write a batch itself; the rest is still pending.
    for (uint64_t i = std::max(first, from); i < to; ++i) {
        ZMTrace::TraceRec& record = facility->ring[i % facility->ringCapacity];
        record.timestamp = stamps[i - first].first;
        record.threadId = kThreadIds[stamps[i - first].second];
    }
    ZMTrace::WriterState state;
    const auto reached =
        ZMTrace::formatBatch(*facility, from, to, facility->arenaReadPos.load(), state);
    facility->arenaReadPos.store(reached.first);
    facility->ringReadIndex.store(reached.second);

    if (reached.second != to)
        zm_fuzz::fail("a filled record was left in the ring");
    // The bytes a message reserved past its first NUL come back with the next message.
    if (facility->arenaWritePos.load() - reached.first >= TracingFacility::kMessageMax)
        zm_fuzz::fail("arena space was not given back");
    for (size_t i = 0; i < facility->ringCapacity; ++i) {
        if (facility->ring[i].type != 0)
            zm_fuzz::fail("a consumed slot was not freed");
    }
    const std::string text = lines.str();
    if (!text.empty() && text.back() != '\n')
        zm_fuzz::fail("the last text line has no line feed");
    if (count_lines(text) < to - from)
        zm_fuzz::fail("fewer text lines than records");
    if (facility->traceToStdout)
        check_json_lines();
    facility->outStream = &facility->ownStream;
    return 0;
}
