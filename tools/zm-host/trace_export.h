#pragma once

#include <istream>
#include <string>

#include <nlohmann/json.hpp>

namespace zm_host {

// Converts the text of a trace file (header, record lines, statistics section, footer; several
// files concatenated are fine) into the Chrome trace-event JSON format that Perfetto UI and
// chrome://tracing open: per thread a begin and an end event for each scope, an instant event
// for each message, thread names as metadata events, and header and statistics under
// "metadata". Times are microseconds from the earliest record, so that the one-decimal
// precision of the file survives the conversion to JSON numbers.
//
// Every begin event gets its end: a scope still open when the trace ends is closed at the last
// time in the trace and marked "unterminated"; an end without a begin in this text becomes an
// instant event marked "unmatched_end". Throws std::runtime_error when the text holds neither a
// trace header nor a record.
nlohmann::json trace_to_chrome_events(std::istream& trace, const std::string& process_name);

}  // namespace zm_host
