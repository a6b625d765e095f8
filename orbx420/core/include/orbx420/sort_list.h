// SortListCtrl and SortHeaderCtrl: the networks page's report list that sorts itself when a
// column heading is clicked, and the heading that shows the sorted column's direction. The rows
// keep their texts and item data, so that a sorted row still names its scan-list record.
#pragma once

#include "ui/dialog.h"

#include <optional>
#include <string_view>
#include <vector>

namespace orbx420 {

// The heading: which column is sorted and which way. Initially none, ascending.
class SortHeaderCtrl {
public:
    enum class Arrow { none, up, down };

    // A click on a column: the same column reverses the direction, another starts ascending.
    void click(int column);
    int sorted_column() const { return column_; }
    bool ascending() const { return ascending_; }
    // What the heading of `column` draws beside its text: a triangle up for ascending, down for
    // descending, in the sorted column only.
    Arrow arrow(int column) const;

private:
    int column_ = -1;
    bool ascending_ = true;
};

class SortListCtrl {
public:
    SortListCtrl(ui::Dialog& owner, ui::ControlId id) : owner_(owner), id_(id) {}

    // The columns from a text of "name,width" pairs separated by semicolons; a width that is no
    // number counts 0. Shown when the window exists.
    void create_columns(std::string_view spec);
    const std::vector<ui::ListColumn>& columns() const { return columns_; }

    // Replaces the rows, in this order (not re-sorted), with none selected.
    void set_rows(std::vector<ui::ListRow> rows);
    const std::vector<ui::ListRow>& rows() const { return rows_; }

    // A click on a column heading: sorts by it (see SortHeaderCtrl), keeping the selected row.
    void column_clicked(int column);
    const SortHeaderCtrl& header() const { return header_; }

    // The item data of the selected row; none when no row is selected.
    std::optional<long> selected_data() const;

    // Pushes columns, rows and the heading mark to the window (after it was made).
    void show();

    // How two rows' texts of one column compare (<0, 0, >0). Both texts up to their first blank
    // all digits (an empty text counts): as the integers before the blank. Both dates of the
    // form dd/mm/yyyy: by year, month and day. Otherwise as strings by the locale's collation,
    // case-sensitive.
    static int compare(std::string_view a, std::string_view b);

private:
    ui::Dialog& owner_;
    ui::ControlId id_;
    std::vector<ui::ListColumn> columns_;
    std::vector<ui::ListRow> rows_;
    SortHeaderCtrl header_;
};

}  // namespace orbx420
