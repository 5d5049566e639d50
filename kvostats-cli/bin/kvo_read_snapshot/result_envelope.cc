/*
 * Builds the two envelopes every JSON document of the reader is wrapped in, and writes a finished
 * document to a sink through a piece writer, ending it with one line feed.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/result_envelope.h"

#include <utility>
#include <vector>

namespace kvostats {

json::Value success_envelope(json::Value data) {
  std::vector<json::Member> members;
  members.emplace_back("data", std::move(data));
  members.emplace_back("success", json::Value::integer(1));
  return json::Value::object(std::move(members));
}

json::Value error_envelope(std::string_view message) {
  std::vector<json::Member> members;
  members.emplace_back("error", json::Value::string(message));
  members.emplace_back("success", json::Value::integer(0));
  return json::Value::object(std::move(members));
}

Result<void> write_json_document(OutputSink& sink, const json::Value& document,
                                 json::Layout layout) {
  PieceWriter out = sink_pieces(sink);
  json::write(out, document, layout);
  // The line feed joins the last piece; writing failures surface through finish(), whose result
  // this returns.
  out.text() += '\n';
  return out.finish();
}

}  // namespace kvostats
