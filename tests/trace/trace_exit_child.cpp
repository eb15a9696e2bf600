// A program that ends while its threads trace, for the trace tests to inspect its trace file.
//   trace_exit_child return   main returns while 8 threads trace
//   trace_exit_child exit     another thread calls exit(3) while 8 threads trace
//   trace_exit_child dlclose  records into the plug-in's facility, then unloads the plug-in
//                             (the loader keeps a library with GNU unique symbols mapped, so the
//                             facility completes its file when the process ends)
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "zm_trace.h"

ZM_TRACE_GROUP_DEFINE(ExitChild);

namespace {

void trace_forever(int index) {
    for (unsigned n = 0;; ++n) {
        ZMTrace::Tracer scope(manageTracingFacility(nullptr), &__zm_trace_ExitChild,
                              "ExitChild::scope", ZMTrace::Level::Basic, nullptr);
        manageTracingFacility(nullptr)->tracePrintfDo(ZMTrace::Message, "ExitChild::message",
                                                      ZMTrace::Level::Full, "%d %u", index, n);
    }
}

void start_tracing_threads() {
    for (int i = 0; i < 8; ++i)
        std::thread(trace_forever, i).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int unload_with_records_pending(const char* plugin) {
    void* library = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    using Manage = ZMTrace::TracingFacility* (*)(ZMTrace::TracingFacility*);
    auto manage = reinterpret_cast<Manage>(dlsym(library, "manageTracingFacility"));
    if (manage == nullptr || manage(nullptr) == manageTracingFacility(nullptr))
        return 3;
    // Level 1: no record wakes the writer, so they are still pending at the unload.
    for (int i = 0; i < 100; ++i)
        manage(nullptr)->tracePrintfDo(ZMTrace::Message, "Host::pending", 1, "record %d", i);
    return dlclose(library) == 0 ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    if (std::strcmp(argv[1], "return") == 0) {
        start_tracing_threads();
        return 0;
    }
    if (std::strcmp(argv[1], "exit") == 0) {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::exit(3);
        }).detach();
        start_tracing_threads();
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (std::strcmp(argv[1], "dlclose") == 0 && argc == 3)
        return unload_with_records_pending(argv[2]);
    return 2;
}
