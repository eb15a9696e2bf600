// A module that records into whatever facility its host hands it, and reports through a logger
// of its own, like the plug-in, but defines no trace group: nothing but the tracing facility
// itself keeps it loaded once its host closes it, so its texts really go away at the unload.
#include "zm_error_handling.h"
#include "zm_trace.h"

namespace {

unsigned module_level = ZMTrace::Level::Full;

}  // namespace

extern "C" ZM_EXPORT void hardening_module_record(int count) {
    for (int i = 0; i < count; ++i) {
        ZMTrace::Tracer scope(manageTracingFacility(nullptr), &module_level, "Module::scope",
                              ZMTrace::Level::Basic, nullptr);
        manageTracingFacility(nullptr)->tracePrintfDo(ZMTrace::Message, "Module::message",
                                                      ZMTrace::Level::Basic, "%d", i);
    }
}

extern "C" ZM_EXPORT void hardening_module_report(int count) {
    for (int i = 0; i < count; ++i) {
        try {
            ZM_REPORT_ERROR(ZM::ERROR, ZM::ZM_INCORRECT_PARAMETER, "module storm");
        } catch (const ZMException&) {
        }
    }
}
