// Transact-SQL comments: the one rule by which every reader of a
// statement's or a batch's text (the translation, the catalogue's rewrite,
// the TDS front end's batch splitter) skips them.
#pragma once

#include <cstddef>
#include <string_view>

#include "automation/export.h"

namespace sqlserver TQ_API {

// The offset just past the comment that begins at offset `at` of `text`,
// or `at` itself when no comment begins there.
//
// A line comment ("--") runs to the next line feed, which it leaves to the
// text, or to the end of the text. A block comment ("/*") ends at its
// "*/", and block comments nest: "/* a /* b */ c */" is one comment.
// Inside a comment nothing else counts: quotes, brackets and the other
// kind's mark are its text. The marks are ASCII, so a UTF-8 and a UTF-16
// text (offsets in bytes and in code units) are read the same.
//
// Raises automation::Error "Missing end comment mark '*/'." (SQL Server's
// error 113, which refuses the whole batch) when the text ends inside a
// block comment.
std::size_t CommentEnd(std::string_view text, std::size_t at);
std::size_t CommentEnd(std::u16string_view text, std::size_t at);

}  // namespace sqlserver
