// Checks on the names the user gives (folders, databases, accounts) that go
// beyond their syntax: the server keeps names as Unicode text, so a name that
// is not valid UTF-8 cannot be reached, and two names that look the same may
// still differ in their Unicode normalisation.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// True when `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// `text` with every byte that is not part of well-formed UTF-8 written as
// \xNN, so that a message naming it is itself valid text.
std::string Printable(std::string_view text);

// True when `a` and `b` differ, but are the same name once both are brought
// to Unicode normalisation form C (composed letters), compared as the server
// compares names (without regard to ASCII case). Both must be valid UTF-8.
bool DifferOnlyInNormalisation(std::string_view a, std::string_view b);

}  // namespace cli
