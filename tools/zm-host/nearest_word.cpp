// Edit distance by the three-row dynamic programme, and the nearest of a few candidates.
#include "nearest_word.h"

#include <algorithm>
#include <numeric>

namespace zm_host {

namespace {

// Suggests the known word that a mistyped one is a likely typo of. nearest_word ranks the
// candidates by edit_distance, which keeps just three rows of its table, and turns to a substring
// search when the best candidate is too far off. No state is kept between calls.
constexpr size_t shortest_part = 3;

}  // namespace

size_t edit_distance(const std::string& from, const std::string& to) {
    std::vector<size_t> before_previous(to.size() + 1);
    std::vector<size_t> previous(to.size() + 1);
    std::iota(previous.begin(), previous.end(), size_t{0});
    std::vector<size_t> current(to.size() + 1);
    for (size_t i = 1; i <= from.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= to.size(); ++j) {
            const size_t substitution = previous[j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            // A swap of neighbours costs one edit: "ab" to "ba" gives 1, where two substitutions
            // would give 2.
            if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1]) {
                current[j] = std::min(current[j], before_previous[j - 2] + 1);
            }
        }
        // After both swaps `previous` is the row just filled, and `current` the oldest one, free
        // to be overwritten.
        std::swap(before_previous, previous);
        std::swap(previous, current);
    }
    return previous[to.size()];
}

std::optional<std::string> nearest_word(const std::string& word,
                                        const std::vector<std::string>& candidates) {
    const auto nearest = std::min_element(
        candidates.begin(), candidates.end(), [&](const std::string& a, const std::string& b) {
            return edit_distance(word, a) < edit_distance(word, b);
        });
    // Integer division: "confg" may differ by one edit, a two-byte word by none.
    if (nearest != candidates.end() && edit_distance(word, *nearest) <= word.size() / 3) {
        return *nearest;
    }
    if (word.size() >= shortest_part) {
        for (const std::string& candidate : candidates) {
            if (candidate.find(word) != std::string::npos) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

}  // namespace zm_host
