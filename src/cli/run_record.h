// Internal to tqcli, for the `run` command's files: the record of a run
// that the kept history holds (history.h), made from its result.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "run_result.h"

namespace cli::detail {

// The fields every record of the kept history begins with: its id, the
// program's version, who ran it on which host, and when it started and
// ended.
nlohmann::ordered_json RecordHead(const std::string& id, std::int64_t started_ms,
                                  std::int64_t ended_ms);

// `path` made absolute, as far as it can be; as given otherwise.
std::string AbsoluteText(const std::string& path);

// The record that the kept history holds of the run: who ran it where and
// when, what it was about, and what it found and did (from the result).
nlohmann::ordered_json RunRecord(const RunResult& r, const std::string& id, std::int64_t started_ms,
                                 std::int64_t ended_ms);

}  // namespace cli::detail
