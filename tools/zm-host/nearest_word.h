// Finds the known word closest to a mistyped one, for messages such as "did you mean 'run'?".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zm_host {

// The number of single-character insertions, deletions, substitutions and swaps of neighbours
// that turn one text into the other (optimal string alignment distance), counted on bytes.
size_t edit_distance(const std::string& from, const std::string& to);

// The candidate `word` is a likely typo of, or nothing when none is close enough to suggest:
// the one at the fewest edits (the first of them on a tie) when that is at most a third of the
// word's length; otherwise the first candidate that holds the word of three or more bytes
// ("trace" and "export" for "trace-export").
std::optional<std::string> nearest_word(const std::string& word,
                                        const std::vector<std::string>& candidates);

}  // namespace zm_host
