// Text as the quentar tool shows it: UTF-8 that may not be valid (a query or a path on Linux
// is any bytes), measured in the columns a terminal gives it, folded to a terminal's width,
// and the near names offered for a word that names nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tool {

// The text with each byte that is not part of a well-formed UTF-8 character replaced by
// U+FFFD, as the JSON output replaces it.
std::string ValidUtf8(const std::string& text);

// The columns a terminal gives the text: two for a wide character (CJK, full-width forms),
// none for a combining mark or a format character, one for the rest, and one for each
// byte that ValidUtf8 replaces. The same on every system, whatever its locale.
std::size_t Columns(const std::string& text);

// Every line longer than `width` columns broken into lines that fit, between words where it
// has spaces, each continuation indented like its line and two columns more.
std::string Folded(const std::string& text, std::size_t width);

// Prose broken between words into lines of at most `width` columns, the first after
// `first`, the others after `indent`.
std::string Paragraph(const std::string& text, const std::string& first,
                      const std::string& indent, std::size_t width);

// The candidates nearest to `word`, compared without regard to case and with a space, a
// hyphen and an underscore alike: those at the least edit distance, if that distance is
// small for the word's length, else none. `word` itself, exactly, is never offered.
std::vector<std::string> Nearest(const std::string& word,
                                 const std::vector<std::string>& candidates);

// "a, b or c".
std::string Listed(const std::vector<std::string>& words, const char* last = " or ");

// "did you mean 'A'?" (or 'A' or 'B'), or empty when `nearest` is.
std::string DidYouMean(const std::vector<std::string>& nearest);

}  // namespace tool
