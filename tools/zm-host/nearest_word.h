// Finds the known word closest to a mistyped one, for messages such as "did you mean 'run'?".
#pragma once

#include <string>
#include <vector>

namespace zm_host {

// The number of single-character insertions, deletions and substitutions that turn one text
// into the other (Levenshtein distance), counted on bytes.
size_t edit_distance(const std::string& from, const std::string& to);

// The candidate at the smallest edit distance from `word`; the first of them on a tie.
// REQUIRES: `candidates` is not empty.
const std::string& nearest_word(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace zm_host
