// A library that passes for the vendor's runtime: it defines, under the vendor's binary names,
// every runtime function the plug-in calls, and each of them ends the process with exit status
// 97 and a line that names it. Loaded into a process before the plug-in, it shows which runtime
// the plug-in binds to.
#include <cstdio>
#include <unistd.h>

namespace {

// Callers reach this through stubs that take no arguments and return nothing, whatever the real
// function's signature is. That mismatch never matters to the caller, because control does not
// come back and no result has to be made up.
[[noreturn]] void vendor_runtime_called(const char* name) {
    std::fprintf(stderr, "the vendor's runtime was called: %s\n", name);
    // _exit does not flush stdio buffers, so the line has to be pushed out here or it could be
    // lost if stderr is buffered.
    std::fflush(stderr);
    // Unlike exit, this runs no atexit handlers or static destructors. Those could call a stub
    // themselves, since destructors are among the functions defined below, and add a second line
    // naming a different function.
    _exit(97);
}

}  // namespace

// The asm label on the declaration sets the linker symbol, so no hailort class has to be declared.
// The label goes on a separate declaration because GCC does not accept it on a definition. The
// index only makes the C++ identifier unique: entry 1 is vendor_function_1 in the source, but its
// symbol is _ZN7hailort10InferModel9configureEv. The same string is passed on as the name to
// print.
#define VENDOR_FUNCTION(index, name)                         \
    extern "C" void vendor_function_##index() __asm__(name); \
    extern "C" void vendor_function_##index() { vendor_runtime_called(name); }

// Each index may be used once, since a repeat would redefine a function; the order carries no
// meaning. The strings must match the mangled names character for character: a misspelt one still
// compiles but defines a symbol nobody looks up. Long names are split into adjacent literals,
// which the compiler joins. C1 and D1 mark complete-object constructors and destructors, aS is
// operator=, and entry 32 is a plain C function, hence unmangled.
VENDOR_FUNCTION(
    0, "_ZN7hailort10InferModel6outputERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE")
VENDOR_FUNCTION(1, "_ZN7hailort10InferModel9configureEv")
VENDOR_FUNCTION(2, "_ZN7hailort13AsyncInferJob4waitENSt6chrono8durationIlSt5ratioILl1ELl1000EEEE")
VENDOR_FUNCTION(3, "_ZN7hailort13AsyncInferJobC1EOS0_")
VENDOR_FUNCTION(4, "_ZN7hailort13AsyncInferJobC1Ev")
VENDOR_FUNCTION(5, "_ZN7hailort13AsyncInferJobD1Ev")
VENDOR_FUNCTION(6, "_ZN7hailort13AsyncInferJobaSEOS0_")
VENDOR_FUNCTION(7, "_ZN7hailort20ConfiguredInferModel15create_bindingsEv")
VENDOR_FUNCTION(8, "_ZN7hailort20ConfiguredInferModel20get_async_queue_sizeEv")
VENDOR_FUNCTION(9,
                "_ZN7hailort20ConfiguredInferModel20wait_for_async_"
                "readyENSt6chrono8durationIlSt5ratioILl1ELl1000EEEEj")
VENDOR_FUNCTION(
    10, "_ZN7hailort20ConfiguredInferModel8Bindings11InferStream10set_bufferENS_10MemoryViewE")
VENDOR_FUNCTION(11,
                "_ZN7hailort20ConfiguredInferModel8Bindings5inputERKNSt7__cxx1112basic_"
                "stringIcSt11char_traitsIcESaIcEEE")
VENDOR_FUNCTION(12,
                "_ZN7hailort20ConfiguredInferModel8Bindings6outputERKNSt7__cxx1112basic_"
                "stringIcSt11char_traitsIcESaIcEEE")
VENDOR_FUNCTION(13, "_ZN7hailort20ConfiguredInferModel8BindingsC1Ev")
VENDOR_FUNCTION(14, "_ZN7hailort20ConfiguredInferModel8BindingsD1Ev")
VENDOR_FUNCTION(15, "_ZN7hailort20ConfiguredInferModel8BindingsaSEOS1_")
VENDOR_FUNCTION(16, "_ZN7hailort20ConfiguredInferModel8BindingsaSERKS1_")
VENDOR_FUNCTION(17, "_ZN7hailort20ConfiguredInferModel8shutdownEv")
VENDOR_FUNCTION(18,
                "_ZN7hailort20ConfiguredInferModel9run_asyncERKNS0_8BindingsESt8functionIFvRKNS_"
                "24AsyncInferCompletionInfoEEE")
VENDOR_FUNCTION(19, "_ZN7hailort20ConfiguredInferModelC1EOS0_")
VENDOR_FUNCTION(20, "_ZN7hailort20ConfiguredInferModelC1Ev")
VENDOR_FUNCTION(21, "_ZN7hailort20ConfiguredInferModelD1Ev")
VENDOR_FUNCTION(22, "_ZN7hailort20ConfiguredInferModelaSEOS0_")
VENDOR_FUNCTION(23, "_ZN7hailort6Device4scanB5cxx11Ev")
VENDOR_FUNCTION(24,
                "_ZN7hailort6Device6createERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE")
VENDOR_FUNCTION(25, "_ZN7hailort7VDevice6createERK22hailo_vdevice_params_t")
VENDOR_FUNCTION(26, "_ZNK7hailort10InferModel11InferStream14get_frame_sizeEv")
VENDOR_FUNCTION(27, "_ZNK7hailort10InferModel15get_input_namesB5cxx11Ev")
VENDOR_FUNCTION(28, "_ZNK7hailort10InferModel16get_output_namesB5cxx11Ev")
VENDOR_FUNCTION(29, "_ZNK7hailort10InferModel3hefEv")
VENDOR_FUNCTION(30,
                "_ZNK7hailort3Hef23get_input_vstream_infosERKNSt7__cxx1112basic_stringIcSt11char_"
                "traitsIcESaIcEEE")
VENDOR_FUNCTION(31,
                "_ZNK7hailort3Hef24get_output_vstream_infosERKNSt7__cxx1112basic_stringIcSt11char_"
                "traitsIcESaIcEEE")
VENDOR_FUNCTION(32, "hailo_init_vdevice_params")
VENDOR_FUNCTION(33, "_ZN7hailort3Hef6createERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE")
