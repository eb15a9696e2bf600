// Plain-text tables with padded, optionally right-aligned columns.
#pragma once

#include <string>
#include <vector>

namespace zm_host {

// `text` with its control characters written as escapes, so that a text from the runtime cannot
// move the cursor or recolour the terminal: C0 controls and DEL as \xNN, the C1 controls of
// UTF-8 (U+0080 to U+009F) as \u00NN. Other bytes stay as they are.
std::string printable_text(const std::string& text);

// A plain-text table: a header row, a rule under it, and rows whose cells are padded to the widest
// cell of their column. Columns marked numeric are right-aligned so that digits line up.
class TextTable {
public:
    struct Column {
        std::string heading;
        bool numeric = false;
    };

    explicit TextTable(std::vector<Column> columns);

    // The cells are shown as printable_text() makes them.
    // REQUIRES: cells.size() equals the number of columns.
    void add_row(std::vector<std::string> cells);

    // A row whose last cell runs on from its column to the end of the line, widening no column:
    // for a note too long for a column, such as why a row has no other cells.
    // REQUIRES: 1 <= cells.size() <= the number of columns.
    void add_row_ending_in_note(std::vector<std::string> cells);

    std::string render() const;

private:
    std::vector<Column> m_columns;
    struct Row {
        std::vector<std::string> cells;
        bool ends_in_note = false;
    };
    std::vector<Row> m_rows;
};

}  // namespace zm_host
