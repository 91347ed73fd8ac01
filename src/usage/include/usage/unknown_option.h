// The programs' words for a command line they do not understand: an option
// that no program knows is named as such ("unrecognized option --bogus"),
// even where the parser stopped first at something it then found missing
// (a subcommand, a required argument).
#pragma once

#include <CLI/CLI.hpp>
#include <cctype>
#include <string>

namespace usage {

// The first word of the command line, on `app` or any of its subcommands,
// that looks like an option (a negative number does not) and that no option
// took; empty when there is none.
inline std::string FirstUnknownOption(const CLI::App& app) {
  for (const std::string& word : app.remaining(true)) {
    const bool number = word.size() > 1 && std::isdigit(static_cast<unsigned char>(word[1]));
    if (word.size() > 1 && word[0] == '-' && word != "--" && !number) return word;
  }
  return {};
}

// What a program says of it on standard error: "PROGRAM: unrecognized
// option WORD" and where to find the right ones.
inline std::string UnknownOptionText(const std::string& program, const std::string& word) {
  return program + ": unrecognized option " + word + "\nRun with --help for more information.\n";
}

}  // namespace usage
