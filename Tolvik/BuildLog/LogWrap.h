#pragma once

#include <QtGlobal>
#include <vector>

namespace tolvik {

// Greedy word wrapping of one log line into rows: a row breaks after the last
// space that fits, or inside a word that is wider than a whole row; spaces at
// a row's end hang over its edge instead of starting a new row. Every row
// holds at least one character, so any width terminates.
//
// `advance(i, x)` is the width of character i placed at x (a tab depends on
// where it starts), `isSpace(i)` whether a row may break after it, and
// `joinsPrevious(i)` whether character i must stay with the one before it (the
// second half of a surrogate pair). When `starts` is given, it receives the
// first character of every row after the first. Returns the number of rows.
template <class Advance, class IsSpace, class JoinsPrevious>
int wrapRows(qsizetype length, double firstWidth, double restWidth, Advance advance, IsSpace isSpace,
             JoinsPrevious joinsPrevious, std::vector<qsizetype>* starts = nullptr) {
    constexpr double slack = 0.01;  // rounding of summed advances
    int rows = 1;
    qsizetype rowStart = 0;
    qsizetype afterSpace = -1;  // where the row could break: just after its last space
    double width = firstWidth;
    double x = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const double a = advance(i, x);
        if (isSpace(i)) {
            x += a;
            afterSpace = i + 1;
            continue;
        }
        if (x + a > width + slack && i > rowStart && !joinsPrevious(i)) {
            const qsizetype next = afterSpace > rowStart ? afterSpace : i;
            if (starts) starts->push_back(next);
            ++rows;
            rowStart = next;
            width = restWidth;
            afterSpace = -1;
            x = 0;
            for (qsizetype j = next; j < i; ++j) x += advance(j, x);
        }
        x += advance(i, x);
    }
    return rows;
}

}  // namespace tolvik
