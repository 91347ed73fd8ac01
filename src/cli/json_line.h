// The program's JSON on standard output: every `--json` output of every
// subcommand is one object per line, so that a reader can take the output
// line by line (a batch writes several, and an interrupt may end the
// program after any of them).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace cli {

// `value` as one line of JSON, without the line feed; text that is not
// valid UTF-8 is written with replacement characters instead of failing.
inline std::string JsonLine(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace cli
