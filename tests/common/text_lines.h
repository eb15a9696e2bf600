/*
 * Compares the end of a text and cuts a text into its lines.
 */
#pragma once

// Reading back the text a test's subject wrote.

#include <sstream>
#include <string>
#include <vector>

namespace zm_test {

inline bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b", and an empty text gives no
// lines.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace zm_test
