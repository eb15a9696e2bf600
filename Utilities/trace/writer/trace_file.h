#pragma once

// The trace file's lifecycle on the writer side (trace_file.cpp).

namespace ZMTrace {

class TracingFacility;

// Chooses and opens the trace file with its header when the facility has none open or a new
// one was asked for. Never throws; a file that cannot be chosen or opened leaves ownStream
// closed and failed, and the next batch tries again. REQUIRES: the facility's mutex is held.
void ownStreamCheckOpen(TracingFacility& facility);

// Writes the statistics section and the footer and closes the trace file.
// REQUIRES: the facility's mutex is held.
void ownStreamClose(TracingFacility& facility);

}  // namespace ZMTrace
