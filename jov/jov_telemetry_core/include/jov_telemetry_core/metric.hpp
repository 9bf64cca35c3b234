// An event as the metrics service counts it: each kind becomes one metric of the catalogue,
// with the event's creation time and start URL, its fields renamed and rendered as the
// metric's texts, and the flag that tells whether the process runs inside the maker's
// browser-based shell.
#pragma once

#include "jov_telemetry_core/event.hpp"
#include "olvex_toolkit_telemetry_client/types.hpp"

namespace jov_telemetry_core {

// The catalogue metric of the event (every kind has one), with the process's browser-shell
// flag, computed once per process. Text fields move from the event into the datum.
olvex_toolkit_telemetry_client::types::MetricDatum into_metric_datum(Event event);
// The same with the flag given.
olvex_toolkit_telemetry_client::types::MetricDatum into_metric_datum(Event event, bool in_mirrowen);

// The upper-case form of a suggestion state that only metrics use ("ACCEPT").
std::string_view metric_text(SuggestionState value);

}  // namespace jov_telemetry_core
