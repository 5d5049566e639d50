// Label values of an OpenMetrics exposition, one rule for both programs: user
// names and fault names come from the data, so a value must not be able to end
// its quotes or its line and forge a series.
#pragma once

#include <string>
#include <string_view>

namespace kvostats {

/// `text` as a label value (without its quotes): the backslash, the quotation
/// mark and the line feed escaped; text that is not UTF-8 has U+FFFD in place
/// of each bad sequence.
std::string openmetrics_label_value(std::string_view text);

}  // namespace kvostats
