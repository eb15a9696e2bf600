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

    std::string render() const;

private:
    std::vector<Column> m_columns;
    std::vector<std::vector<std::string>> m_rows;
};

}  // namespace zm_host
