// The envelope of every JSON document of the reader: {"data": ..., "success": 1}
// or {"error": "...", "success": 0}, so a front end tells failure from success
// in the document itself.
#pragma once

#include <string_view>

#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {

json::Value success_envelope(json::Value data);
json::Value error_envelope(std::string_view message);

/// Writes `document` in `layout` followed by one line feed, in pieces.
Result<void> write_json_document(OutputSink& sink, const json::Value& document,
                                 json::Layout layout);

}  // namespace kvostats
