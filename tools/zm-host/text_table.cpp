// Lays out zm-host's plain-text tables: columns as wide as their widest cell, in characters.
#include "text_table.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace zm_host {

namespace {

// Characters, not bytes: UTF-8 continuation bytes (10xxxxxx) add nothing. Every character
// counts as one column; product names hold no double-width characters.
size_t character_count(const std::string& text) {
    // The top two bits tell the bytes apart: "é" is C3 A9, where C3 counts and A9, a continuation
    // byte, does not, giving 1.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }));
}

std::string hex_escape(const char* prefix, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%s%02X", prefix, value);
    return text;
}

}  // namespace

// Makes control characters visible, so a name from a model or device cannot break a row or send
// the terminal an escape sequence. A tab becomes "\x09"; other UTF-8 text passes unchanged.
std::string printable_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Zero after the last byte, so a lone C2 at the end matches no pair and is copied as it
        // is.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (byte < 0x20 || byte == 0x7F) {
            out += hex_escape("\\x", byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += hex_escape("\\u00", next);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

TextTable::TextTable(std::vector<Column> columns) : m_columns(std::move(columns)) {}

void TextTable::add_row(std::vector<std::string> cells) {
    if (cells.size() != m_columns.size()) {
        throw std::logic_error("table row has " + std::to_string(cells.size()) + " cells for " +
                               std::to_string(m_columns.size()) + " columns");
    }
    for (std::string& cell : cells) {
        // Escaped before it is stored, so the widths are measured on the text that gets printed.
        cell = printable_text(cell);
    }
    m_rows.push_back({std::move(cells), false});
}

// May have fewer cells than there are columns. The last one is a note that runs on past its
// column.
void TextTable::add_row_ending_in_note(std::vector<std::string> cells) {
    if (cells.empty() || cells.size() > m_columns.size()) {
        throw std::logic_error("table row has " + std::to_string(cells.size()) + " cells for " +
                               std::to_string(m_columns.size()) + " columns");
    }
    for (std::string& cell : cells) {
        cell = printable_text(cell);
    }
    m_rows.push_back({std::move(cells), true});
}

std::string TextTable::render() const {
    std::vector<size_t> widths;
    for (const Column& column : m_columns) {
        // The heading sets the least width, also for a table without rows.
        widths.push_back(character_count(column.heading));
    }
    for (const Row& row : m_rows) {
        // The note is left out, or one long sentence would widen its column for every row.
        const size_t sized = row.cells.size() - (row.ends_in_note ? 1 : 0);
        for (size_t i = 0; i < sized; ++i) {
            widths[i] = std::max(widths[i], character_count(row.cells[i]));
        }
    }

    std::string out;
    auto append_line = [&](const std::vector<std::string>& cells, bool align_numbers,
                           bool ends_in_note = false) {
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) {
                line += "  ";
            }
            // Must come before the padding: a note may be wider than its column, and the unsigned
            // subtraction below would then wrap round to a huge count.
            if (ends_in_note && i + 1 == cells.size()) {
                line += cells[i];
                break;
            }
            const std::string padding(widths[i] - character_count(cells[i]), ' ');
            // Numeric columns get their padding on the left: 7 in a column of width 5 is four
            // spaces and the digit.
            line += align_numbers && m_columns[i].numeric ? padding + cells[i] : cells[i] + padding;
        }
        // Drops the padding after the last cell. For a line of spaces only, npos + 1 is 0 and the
        // whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + '\n';
    };

    std::vector<std::string> headings;
    std::vector<std::string> rule;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        headings.push_back(m_columns[i].heading);
        // As wide as its column, so the rule needs no padding.
        rule.emplace_back(widths[i], '-');
    }
    append_line(headings, /*align_numbers=*/true);
    append_line(rule, /*align_numbers=*/false);
    for (const Row& row : m_rows) {
        append_line(row.cells, /*align_numbers=*/true, row.ends_in_note);
    }
    return out;
}

}  // namespace zm_host
