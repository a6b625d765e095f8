/*
 * Sorting for a list control. SortHeaderCtrl remembers the sorted column and direction;
 * SortListCtrl keeps columns and rows as data and pushes them to the owner's view whenever one
 * exists. A header click goes to column_clicked, which updates the header, stable-sorts the rows
 * by that column's text with compare, redraws them and selects again the row whose data was
 * selected before.
 */
#include "orbx420/sort_list.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace orbx420 {

void SortHeaderCtrl::click(int column)
{
    // A new column starts ascending; clicking the same column again reverses the order.
    ascending_ = column == column_ ? !ascending_ : true;
    column_ = column;
}

SortHeaderCtrl::Arrow SortHeaderCtrl::arrow(int column) const
{
    if (column != column_)
        return Arrow::none;
    return ascending_ ? Arrow::up : Arrow::down;
}

namespace {

std::string_view trim(std::string_view s)
{
    // Only spaces are trimmed, not other whitespace.
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// The text up to its first blank, when it is all digits (empty included).
std::optional<std::string_view> leading_number(std::string_view text)
{
    // Without a blank, find gives npos and the whole text is kept: "12 Mbps" gives "12", "abc"
    // gives nothing.
    const std::string_view head = text.substr(0, text.find(' '));
    if (!std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return head;
}

// Digit strings of any length as integers: without leading zeros, the longer is larger.
int compare_numbers(std::string_view a, std::string_view b)
{
    // Leading zeros are dropped; all zeros gives npos, held to the size, so "000" becomes empty
    // and equals "0". Then "9" < "10" by length, and equal lengths compare digit by digit.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

bool is_date(std::string_view s)
{
    if (s.size() != 10 || s[2] != '/' || s[5] != '/')
        return false;
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 9u})
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

int number_at(std::string_view s, std::size_t at, std::size_t length)
{
    int value = 0;
    // The digits are checked by is_date first; on a parse failure the value stays 0.
    std::from_chars(s.data() + at, s.data() + at + length, value);
    return value;
}

}  // namespace

int SortListCtrl::compare(std::string_view a, std::string_view b)
{
    // Each rule applies only when both texts follow it, so that the order stays a strict weak
    // ordering whatever mix of texts a column holds.
    const auto na = leading_number(a), nb = leading_number(b);
    if (na && nb)
        return compare_numbers(*na, *nb);
    if (is_date(a) && is_date(b)) {
        // The four digits after the second slash decide first, then the two between the slashes,
        // then the first two: "05/03/2024" against "01/04/2023" gives 1 on 2024 > 2023.
        for (auto [at, length] : {std::pair{6u, 4u}, std::pair{3u, 2u}, std::pair{0u, 2u}}) {
            const int x = number_at(a, at, length), y = number_at(b, at, length);
            if (x != y)
                return x < y ? -1 : 1;
        }
        return 0;
    }
    // Other texts follow the current locale's collation through strcoll; the std::string copies
    // supply the terminators string_view lacks.
    const int order = std::strcoll(std::string(a).c_str(), std::string(b).c_str());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

void SortListCtrl::create_columns(std::string_view spec)
{
    columns_.clear();
    while (!spec.empty()) {
        const std::size_t end = spec.find(';');
        const std::string_view pair = spec.substr(0, end);
        spec = end == std::string_view::npos ? std::string_view() : spec.substr(end + 1);
        // The last comma splits off the width, so titles may hold commas: "Name,120;Signal, 60"
        // gives widths 120 and 60; a part without a comma, or a width that fails to parse, gets 0,
        // and a negative width becomes 0.
        const std::size_t comma = pair.rfind(',');
        ui::ListColumn column{std::string(pair.substr(0, comma)), 0};
        if (comma != std::string_view::npos) {
            const std::string_view width = trim(pair.substr(comma + 1));
            std::from_chars(width.data(), width.data() + width.size(), column.width);
            column.width = std::max(column.width, 0);
        }
        columns_.push_back(std::move(column));
    }
    // Without a view the columns are only kept; show() pushes them later.
    if (owner_.exists())
        owner_.view().set_columns(id_, columns_);
}

void SortListCtrl::set_rows(std::vector<ui::ListRow> rows)
{
    rows_ = std::move(rows);
    if (owner_.exists())
        owner_.view().set_rows(id_, rows_);
}

std::optional<long> SortListCtrl::selected_data() const
{
    if (!owner_.exists())
        return std::nullopt;
    const int row = owner_.view().selection(id_);
    if (row < 0 || row >= int(rows_.size()))
        return std::nullopt;
    return rows_[std::size_t(row)].data;
}

void SortListCtrl::column_clicked(int column)
{
    if (column < 0 || column >= int(columns_.size()))
        return;
    // Read before sorting, since the view's selection index refers to the old order.
    const std::optional<long> selected = selected_data();
    header_.click(column);
    const bool ascending = header_.ascending();
    // A row shorter than the column sorts as empty text.
    const auto text = [column](const ui::ListRow& row) -> std::string_view {
        return std::size_t(column) < row.texts.size() ? std::string_view(row.texts[std::size_t(column)])
                                                      : std::string_view();
    };
    // Descending flips the comparison rather than reversing the result, so rows with equal texts
    // keep their previous order in both directions.
    std::stable_sort(rows_.begin(), rows_.end(), [&](const ui::ListRow& x, const ui::ListRow& y) {
        const int order = compare(text(x), text(y));
        return ascending ? order < 0 : order > 0;
    });
    if (!owner_.exists())
        return;
    ui::View& view = owner_.view();
    view.set_rows(id_, rows_);
    view.set_sort_mark(id_, header_.sorted_column(), ascending);
    if (!selected)
        return;
    // Each row whose data equals the saved value is passed to select.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].data == *selected)
            view.select(id_, int(i));
}

void SortListCtrl::show()
{
    // Does not check exists(), so the owner must have a view.
    ui::View& view = owner_.view();
    view.set_columns(id_, columns_);
    view.set_rows(id_, rows_);
    view.set_sort_mark(id_, header_.sorted_column(), header_.ascending());
}

}  // namespace orbx420
