// Internal to tqcli, for the `run` command's files: a run's result as the
// JSON document that --json prints, and the pieces of it that the history
// record holds as well.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "reconcile.h"
#include "run_observer.h"
#include "run_result.h"

namespace cli::detail {

// One side of a carried table: its rows and checksum; null when the table
// is missing there.
nlohmann::ordered_json SideJson(const Side& s);
// The purge forecast: its rows, those that differ, and the same by table.
nlohmann::ordered_json ForecastJson(const PurgeForecast& f);
// A failed statement: its step, table, database, operation, text and the
// server's message.
nlohmann::ordered_json FailureJson(const FailedOperation& f);

// The fields that every --json result of the program begins with, in
// this order: "result" (whether the command did what it was asked),
// "program" and "version", "account", "year" and "previous_year" (null
// when the year is not four digits), "started" (`started`, as IsoTime
// gives it) and "ended" (now). `run`, a batch's accounts and `verify` say
// them alike.
nlohmann::ordered_json ResultHead(bool result, const std::string& account,
                                  const std::string& year, const std::string& started);

// The result's "error": why the run did not go through, or what the checks
// after it found wrong; null when nothing (a refused run: its refusal).
nlohmann::ordered_json ResultError(const RunResult& r);

// The result as one JSON document; the keys of the phases that were not
// reached are left out, as the run never got there. It says which program
// made it and when; "ended" is the moment the document was made (null in
// the one an interrupt writes, made ahead of it).
nlohmann::ordered_json ResultJson(const RunResult& r);

}  // namespace cli::detail
