// The stats page. Everything is in the one document: styles inline, one SVG bar chart per
// announcement, no scripts and nothing loaded from elsewhere.

#include "Service.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace announce
{
namespace
{
    // One chart row: the action written into data-action and the bar's fill colour.
    struct Bar
    {
        const char* action;
        const char* colour;
    };

    // Order matters: chart pairs entry i with values[i] in shown, clicked, dismissed order, and
    // the legend in renderAdminPage repeats these colours.
    const Bar bars[] = { { "shown", "#2f6fde" }, { "clicked", "#1f9d55" }, { "dismissed", "#d64545" } };

    constexpr int barArea = 240; // pixels for the largest count on the page
    constexpr int barHeight = 14;
    // Row pitch: 14 px bars with 4 px gaps. Three rows make the SVG 54 px tall.
    constexpr int barStep = 18;

    // Bars are scaled against the largest count on the whole page, not in the row, so bars in
    // different rows compare directly.
    std::string chart (const CountRow& row, std::int64_t largest)
    {
        const std::int64_t values[] = { row.shown, row.clicked, row.dismissed };
        std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\""
                          + std::to_string (barStep * 3) + "\" role=\"img\" aria-label=\"" + escapeHtml (row.id) + ": "
                          + std::to_string (row.shown) + " shown, " + std::to_string (row.clicked) + " clicked, "
                          + std::to_string (row.dismissed) + " dismissed\">";

        for (int i = 0; i < 3; ++i)
        {
            // With largest 200 and 50 clicks the width is lround(240 × 50 / 200) = 60 px. largest
            // is at least 1, so this never divides by zero.
            const auto width = static_cast<long> (std::lround (
                static_cast<double> (barArea) * static_cast<double> (values[i]) / static_cast<double> (largest)));
            const auto y = std::to_string (i * barStep + 2);
            svg += "<rect class=\"bar\" data-action=\"" + std::string (bars[i].action) + "\" x=\"0\" y=\"" + y
                   + "\" width=\"" + std::to_string (width) + "\" height=\"" + std::to_string (barHeight) + "\" fill=\""
                   + bars[i].colour + "\"/>";
            // The label sits 6 px past the bar's end. Its baseline of i × 18 + 14 lines it up with
            // the bar drawn from i × 18 + 2.
            svg += "<text x=\"" + std::to_string (width + 6) + "\" y=\"" + std::to_string (i * barStep + 14) + "\">"
                   + std::to_string (values[i]) + "</text>";
        }

        return svg + "</svg>";
    }

    std::string stateOf (const Announcement& a, UnixTime now)
    {
        if (a.isLiveAt (now))
            return "live";

        // Anything not live counts as scheduled while its start is still ahead, and ended
        // otherwise.
        return a.start > now ? "scheduled" : "ended";
    }
} // namespace

std::string renderAdminPage (const std::vector<Announcement>& announcements,
                             const std::vector<CountRow>& rows,
                             const std::string& fromDay,
                             const std::string& toDay)
{
    // Starting at 1 means a page whose counts are all zero draws zero-width bars.
    std::int64_t largest = 1;

    for (const auto& row : rows)
        largest = std::max ({ largest, row.shown, row.clicked, row.dismissed });

    const auto now = currentTime();
    // An empty bound stands for an open end: no fromDay reads "the first day to …".
    const auto range = (fromDay.empty() ? std::string ("the first day") : fromDay) + " to "
                       + (toDay.empty() ? std::string ("today") : toDay);

    std::string html = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Announcements: stats</title>
<style>
body { font: 14px/1.4 sans-serif; margin: 24px; color: #222; background: #fff; }
table { border-collapse: collapse; }
th, td { padding: 6px 12px; border-bottom: 1px solid #ddd; text-align: left; vertical-align: middle; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
svg text { font: 12px sans-serif; fill: #222; }
.legend span { margin-right: 16px; font-weight: bold; }
</style></head><body>
<h1>Announcements</h1>
)";
    // The day strings come from the caller, so the range is escaped, as ids and titles are below;
    // state and counts are produced here.
    html += "<p>Counts per announcement from " + escapeHtml (range) + " (UTC days).</p>\n";
    html +=
        "<p class=\"legend\"><span style=\"color:#2f6fde\">shown</span><span style=\"color:#1f9d55\">clicked</span><span style=\"color:#d64545\">dismissed</span></p>\n";
    html +=
        "<table id=\"stats\"><thead><tr><th>Id</th><th>Title</th><th>State</th><th>Shown</th><th>Clicked</th><th>Dismissed</th><th>Click-through</th><th>Chart</th></tr></thead><tbody>\n";

    for (const auto& row : rows)
    {
        // Rows are matched to announcements by id with a linear search. A row with no match still
        // gets a line, with an empty title and state.
        const auto a = std::find_if (
            announcements.begin(), announcements.end(), [&row] (const Announcement& x) { return x.id == row.id; });
        const auto title = a != announcements.end() ? a->title : std::string();
        const auto state = a != announcements.end() ? stateOf (*a, now) : std::string();

        html += "<tr data-id=\"" + escapeHtml (row.id) + "\"><td>" + escapeHtml (row.id) + "</td><td>"
                + escapeHtml (title) + "</td><td>" + state + "</td>";
        html += "<td class=\"n\" data-count=\"shown\">" + std::to_string (row.shown) + "</td>";
        html += "<td class=\"n\" data-count=\"clicked\">" + std::to_string (row.clicked) + "</td>";
        html += "<td class=\"n\" data-count=\"dismissed\">" + std::to_string (row.dismissed) + "</td>";
        html += "<td class=\"n\" data-count=\"click_through\">" + row.clickThroughText ("&ndash;") + "</td>";
        html += "<td>" + chart (row, largest) + "</td></tr>\n";
    }

    // The placeholder spans all eight header columns.
    if (rows.empty())
        html += "<tr><td colspan=\"8\">No announcements yet.</td></tr>\n";

    html += "</tbody></table>\n</body></html>\n";
    return html;
}

} // namespace announce
