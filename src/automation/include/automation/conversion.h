// Text and number conversions of the platform: Val, the number text form and
// the general date recognition.
#pragma once

#include <string_view>

#include "automation/export.h"
#include "automation/text.h"
#include "automation/variant.h"

namespace automation TQ_API {

// The platform's Val: the number at the start of `text`.
// - Blanks, tabs, carriage returns and line feeds are ignored wherever they
//   stand, also inside the number ("1 2 3" is 123, " - 5" is -5).
// - The longest prefix that reads as a number counts: an optional sign,
//   digits with at most one decimal point, and an optional exponent E or D
//   with optional sign ("1.5e3" is 1500, "2D2" is 200, "12abc" is 12,
//   "1e" is 1).
// - "&H" followed by hex digits and "&O" followed by octal
//   digits read as a whole number; up to 16 bits it is a 16-bit signed
//   value and up to 32 bits a 32-bit signed value, as the platform's
//   literals are ("&HFFFF" is -1, "&H10000" is 65536, "&HFFFFFFFF" is -1).
// - A text that does not begin with a number gives 0; so does an empty text.
// - A number beyond the range of a double, or a literal wider than 32 bits,
//   raises 6 (Overflow).
// Only ASCII digits count.
double Val(const Text& text);

// A decimal number in the C form, read the same whatever the process locale
// (a decimal comma locale included): an optional sign, digits with at most
// one decimal point ("1.5", ".5", "1."), and an optional exponent "e" or "E"
// with an optional sign. Returns false, leaving `out` alone, unless the
// whole of `text` is such a number. A number beyond the range of a double
// raises 6 (Overflow); one too small for it reads as zero of its sign.
bool ParseDecimal(std::string_view text, double* out);

// The decimal text of `value` without blanks: a leading minus when negative,
// no decimal point for a whole number ("2025", "-1", "2024.5"); the shortest
// digits that read back as the same double. From 1E+15 on, and below 1E-04,
// the exponent form "1E+20", "1.5E-07" (mantissa, "E", sign, at least two
// digits). Negative zero is "0".
Text NumberToText(double value);

// The general date recognition. Accepted (blanks around parts are allowed;
// the whole text must be consumed):
//   ISO and y/m/d:  yyyy-mm-dd, yyyy/mm/dd, yyyy.mm.dd (one- or two-digit
//                   month and day), optionally followed by a time, separated
//                   by blanks or "T": 2025-01-01, 2025/1/1, 2025.01.01,
//                   2025-01-01 08:30:00, 2025-01-01T08:30, 2025-01-01 8:30 PM
//   zh-CN:          2025年1月1日, optionally followed by a time
//                   (2025年1月1日 8:30:00 or 8时30分0秒)
//   en-US:          m/d/yyyy and m-d-yyyy (1/5/2025), optionally with a time
//   month names:    English names or their three-letter forms, any case,
//                   with an optional comma or period: Jan 5 2025,
//                   5 January 2025, January 5, 2025, 5-Jan-2025,
//                   optionally with a time
//   time of day:    h:mm, h:mm:ss (a fraction of the second is allowed and
//                   rounds to the nearest second), optional AM/PM
//                   (12-hour clock then); a text with only a time reads as
//                   that time on 1899-12-30
// The year has four digits (100..9999). Rejected: impossible dates
// (2025-02-30) and times (25:00), plain numbers ("2025", "45000"), an empty
// text and any other text.
bool ParseDate(const Text& text, Date* out);

// True for a Date value and for a Text that ParseDate accepts; False for
// every other value (Null, Empty, numbers).
bool IsDate(const Variant& value);

}  // namespace automation
