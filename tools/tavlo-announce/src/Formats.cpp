/*
 * Converts between ISO 8601 text and seconds since 1970 (UTC) and checks the text rules for
 * announcement fields, links and admin tokens. Dates go through a day count: readDay turns
 * "YYYY-MM-DD" into days with daysFromCivil, and formatTime turns days back into a date with
 * civilFromDays. The small readers readDigits and expect advance a shared position through the
 * string, so parseTime and readDay read one piece after another and give up at the first mismatch.
 * parseQuery splits on '&' and '=' and decodes each part with percentDecode, rejecting the whole
 * query if any escape is malformed.
 */
#include "Formats.h"

#include <chrono>
#include <cstdio>

namespace announce
{
namespace
{
    // Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's
    // civil-calendar algorithms).
    std::int64_t daysFromCivil (std::int64_t y, unsigned m, unsigned d)
    {
        // Counts years from March, so the leap day is the last day of its year; e.g. 2000-03-01:
        // era 5, yoe 0, doy 0, doe 0, giving 5*146097-719468 = 11017.
        y -= m <= 2;
        const auto era = (y >= 0 ? y : y - 399) / 400;
        const auto yoe = static_cast<unsigned> (y - era * 400);
        const auto doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
        const auto doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<std::int64_t> (doe) - 719468;
    }

    // The inverse of daysFromCivil; e.g. z=0 becomes 719468, era 4, doe 135080, yoe 369, doy 306,
    // mp 10, so d=1, m=1, y=369+1600+1 = 1970.
    void civilFromDays (std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
    {
        z += 719468;
        const auto era = (z >= 0 ? z : z - 146096) / 146097;
        const auto doe = static_cast<unsigned> (z - era * 146097);
        const auto yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const auto doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const auto mp = (5 * doy + 2) / 153;
        d = doy - (153 * mp + 2) / 5 + 1;
        m = mp < 10 ? mp + 3 : mp - 9;
        y = static_cast<std::int64_t> (yoe) + era * 400 + (m <= 2);
    }

    // Gregorian rule: 1900 is not a leap year, 2000 is.
    bool isLeap (std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

    // m must be 1 to 12, because it indexes the table directly; readDay checks the month before
    // calling this.
    unsigned daysInMonth (std::int64_t y, unsigned m)
    {
        static const unsigned days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        return m == 2 && isLeap (y) ? 29 : days[m - 1];
    }

    // Reads exactly `count` digits at `pos`.
    bool readDigits (const std::string& s, std::size_t& pos, int count, unsigned& value)
    {
        value = 0;

        // pos moves past every digit read, even when a later one fails; callers abandon the parse
        // on false, so the partial advance does not matter. Four digits at most keep value far
        // from overflow.
        for (int i = 0; i < count; ++i, ++pos)
        {
            if (pos >= s.size() || s[pos] < '0' || s[pos] > '9')
                return false;

            value = value * 10 + static_cast<unsigned> (s[pos] - '0');
        }

        return true;
    }

    bool expect (const std::string& s, std::size_t& pos, char c)
    {
        if (pos >= s.size() || s[pos] != c)
            return false;

        ++pos;
        return true;
    }

    // "YYYY-MM-DD" at pos; the day number since 1970.
    std::optional<std::int64_t> readDay (const std::string& s, std::size_t& pos)
    {
        unsigned y = 0, m = 0, d = 0;

        // Only the exact widths 4-2-2 with '-' are accepted, so "2026-1-5" fails; years 0000 to
        // 9999 can be read.
        if (! readDigits (s, pos, 4, y) || ! expect (s, pos, '-') || ! readDigits (s, pos, 2, m)
            || ! expect (s, pos, '-') || ! readDigits (s, pos, 2, d))
            return std::nullopt;

        // Day ranges follow the calendar, so "2025-02-29" is refused while "2024-02-29" passes.
        if (m < 1 || m > 12 || d < 1 || d > daysInMonth (y, m))
            return std::nullopt;

        return daysFromCivil (y, m, d);
    }

    int hexValue (char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // A '+' is kept as a '+', not turned into a space; decoded bytes may be any value, NUL
    // included.
    std::optional<std::string> percentDecode (const std::string& text)
    {
        std::string out;
        out.reserve (text.size());

        for (std::size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] != '%')
            {
                out += text[i];
                continue;
            }

            // There must be two characters after the '%', so "%4" and a trailing "%" make the
            // whole text fail.
            if (i + 2 >= text.size())
                return std::nullopt;

            const auto hi = hexValue (text[i + 1]), lo = hexValue (text[i + 2]);

            if (hi < 0 || lo < 0)
                return std::nullopt;

            out += static_cast<char> (hi * 16 + lo);
            i += 2;
        }

        return out;
    }
} // namespace

UnixTime currentTime()
{
    // Truncates to whole seconds of the system clock.
    return std::chrono::duration_cast<std::chrono::seconds> (std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<UnixTime> parseTime (const std::string& text)
{
    std::size_t pos = 0;
    const auto day = readDay (text, pos);

    if (! day)
        return std::nullopt;

    // A bare day is its midnight UTC.
    if (pos == text.size())
        return *day * 86400;

    // The date and time may be separated by 'T', 't' or a single space.
    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')
        return std::nullopt;

    ++pos;
    unsigned hh = 0, mm = 0, ss = 0;

    if (! readDigits (text, pos, 2, hh) || ! expect (text, pos, ':') || ! readDigits (text, pos, 2, mm))
        return std::nullopt;

    // Seconds are optional; a ':' that is present must be followed by two digits, so "18:00:"
    // fails.
    if (pos < text.size() && text[pos] == ':' && ! (++pos, readDigits (text, pos, 2, ss)))
        return std::nullopt;

    // Fractions of a second are allowed and dropped.
    if (pos + 1 < text.size() && (text[pos] == '.' || text[pos] == ',') && text[pos + 1] >= '0' && text[pos + 1] <= '9')
        for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9';)
            ++pos;

    // Ranges are checked after the whole time is read; 24:00 and a leap second :60 are both
    // refused.
    if (hh > 23 || mm > 59 || ss > 59)
        return std::nullopt;

    std::int64_t offset = 0;

    // After the time, only a zone may follow: 'Z' or 'z' ends the text, and any other character is
    // refused.
    if (pos < text.size())
    {
        const char zone = text[pos++];

        if (zone == 'Z' || zone == 'z')
        {
            if (pos != text.size())
                return std::nullopt;
        }
        else if (zone == '+' || zone == '-')
        {
            unsigned oh = 0, om = 0;

            if (! readDigits (text, pos, 2, oh))
                return std::nullopt;

            if (pos < text.size() && text[pos] == ':')
                ++pos;

            // The offset needs both hours and minutes, with the colon optional; "+01" alone and
            // anything after the minutes are refused.
            if (! readDigits (text, pos, 2, om) || pos != text.size() || oh > 23 || om > 59)
                return std::nullopt;

            offset = (zone == '+' ? 1 : -1) * static_cast<std::int64_t> (oh * 3600 + om * 60);
        }
        else
        {
            return std::nullopt;
        }
    }

    // The offset is subtracted to reach UTC; e.g. "2026-12-24T18:00:00+01:00" gives the day's
    // seconds plus 64800 minus 3600, which is 17:00Z.
    return *day * 86400 + hh * 3600 + mm * 60 + ss - offset;
}

std::string formatTime (UnixTime time)
{
    // C++ division truncates toward zero, so negative times are corrected to floor division; e.g.
    // -1 gives days 0 and seconds -1, becoming days -1 and 86399, which is 1969-12-31T23:59:59Z.
    auto days = time / 86400;
    auto seconds = time % 86400;

    if (seconds < 0)
    {
        seconds += 86400;
        --days;
    }

    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays (days, y, m, d);

    char buffer[40];
    std::snprintf (buffer,
                   sizeof (buffer),
                   "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                   static_cast<long long> (y),
                   m,
                   d,
                   static_cast<long long> (seconds / 3600),
                   static_cast<long long> (seconds / 60 % 60),
                   static_cast<long long> (seconds % 60));
    return buffer;
}

bool isDay (const std::string& text)
{
    std::size_t pos = 0;
    // Requires the day to fill the whole text, so "2026-12-24T00:00" is not a day.
    return readDay (text, pos).has_value() && pos == text.size();
}

// The first ten characters of formatTime's text are the date for four-digit years.
std::string dayOf (UnixTime time) { return formatTime (time).substr (0, 10); }

bool isName (const std::string& text, std::size_t maxLength)
{
    if (text.empty() || text.size() > maxLength)
        return false;

    // ASCII only: any byte outside the listed set, including every non-ASCII byte, fails.
    for (const char c : text)
        if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
               || c == '.'))
            return false;

    return true;
}

// maxLength counts bytes, not characters; a two-byte letter uses two of them.
bool isPlainText (const std::string& text, std::size_t maxLength, bool allowEmpty)
{
    if ((text.empty() && ! allowEmpty) || text.size() > maxLength)
        return false;

    for (std::size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char> (text[i]);

        if (c < 0x80)
        {
            // Tab, newline and every other ASCII control, as well as DEL, are refused.
            if (c < 0x20 || c == 0x7f)
                return false;

            ++i;
            continue;
        }

        // A multi-byte sequence: its length, the smallest value it may encode, its value.
        std::size_t length = 0;
        std::uint32_t value = 0, smallest = 0;

        // The lead byte gives the length and its payload bits; continuation bytes 0x80 to 0xBF and
        // bytes 0xF8 and above cannot start a sequence and are refused.
        if ((c & 0xe0) == 0xc0)
            length = 2, value = c & 0x1fu, smallest = 0x80;
        else if ((c & 0xf0) == 0xe0)
            length = 3, value = c & 0x0fu, smallest = 0x800;
        else if ((c & 0xf8) == 0xf0)
            length = 4, value = c & 0x07u, smallest = 0x10000;
        else
            return false;

        if (i + length > text.size())
            return false;

        for (std::size_t k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char> (text[i + k]);

            if ((next & 0xc0) != 0x80)
                return false;

            // Each continuation adds six bits; e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            value = (value << 6) | (next & 0x3fu);
        }

        // Overlong forms, surrogates, values past Unicode and C1 controls are refused.
        if (value < smallest || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff
            || (value >= 0x80 && value < 0xa0))
            return false;

        i += length;
    }

    return true;
}

bool isWebLink (const std::string& text)
{
    if (text.size() > maxLinkUrlLength)
        return false;

    // Spaces, controls and every byte at or above 0x7F are refused, whether char is signed or not.
    for (const char c : text)
        if (c <= 0x20 || c >= 0x7f)
            return false;

    std::string lower;
    // Only the first eight characters are lowercased, which is enough to match the scheme without
    // regard to case; rfind at position 0 is a prefix test.
    for (const char c : text.substr (0, 8))
        lower += static_cast<char> (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);

    std::size_t hostStart = 0;

    if (lower.rfind ("https://", 0) == 0)
        hostStart = 8;
    else if (lower.rfind ("http://", 0) == 0)
        hostStart = 7;
    else
        return false;

    // The authority runs to the first '/', '?' or '#'; after any "user@" a host must follow.
    const auto authorityEnd = text.find_first_of ("/?#", hostStart);
    auto authority =
        text.substr (hostStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - hostStart);
    const auto at = authority.rfind ('@');

    if (at != std::string::npos)
        authority = authority.substr (at + 1);

    return ! authority.empty() && authority[0] != ':';
}

std::optional<QueryParameters> parseQuery (const std::string& rawQuery)
{
    QueryParameters parameters;
    std::size_t start = 0;

    // Running to size inclusive lets a last empty piece be seen; empty pieces, as in "a=1&&b" or
    // an empty query, are skipped.
    while (start <= rawQuery.size())
    {
        auto end = rawQuery.find ('&', start);

        if (end == std::string::npos)
            end = rawQuery.size();

        const auto pair = rawQuery.substr (start, end - start);

        if (! pair.empty())
        {
            const auto equals = pair.find ('=');
            const auto key = percentDecode (pair.substr (0, equals));
            // A piece without '=' gets an empty value, so "b" becomes b="" ; a repeated key is
            // kept once per occurrence in the multimap.
            const auto value = percentDecode (equals == std::string::npos ? std::string() : pair.substr (equals + 1));

            if (! key || ! value)
                return std::nullopt;

            parameters.emplace (*key, *value);
        }

        start = end + 1;
    }

    return parameters;
}

bool constantTimeEquals (const std::string& presented, const std::string& expected)
{
    // Every byte of the expected secret is looked at whatever was presented; a length
    // difference is folded into the result rather than returned early.
    volatile unsigned char difference = presented.size() == expected.size() ? 0 : 1;

    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        // Bytes of presented past expected's length are never read; shorter input is compared
        // against zeros, with the length mismatch already set.
        const auto p = i < presented.size() ? static_cast<unsigned char> (presented[i]) : 0u;
        difference = static_cast<unsigned char> (difference | (p ^ static_cast<unsigned char> (expected[i])));
    }

    // An empty expected secret never matches, not even an empty presented one.
    return difference == 0 && ! expected.empty();
}

std::optional<std::string> decodeBase64 (const std::string& text)
{
    // Only padded input is accepted; a length that is not a multiple of four fails, and empty text
    // decodes to an empty string.
    if (text.size() % 4 != 0)
        return std::nullopt;

    const auto valueOf = [] (char c) -> int
    {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };

    std::string out;

    for (std::size_t i = 0; i < text.size(); i += 4)
    {
        const bool last = i + 4 == text.size();
        // Padding is looked for only in the last group; a '=' elsewhere has no value and fails.
        const int pads = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        std::uint32_t group = 0;

        for (int k = 0; k < 4; ++k)
        {
            const char c = text[i + static_cast<std::size_t> (k)];
            const int v = k >= 4 - pads ? 0 : valueOf (c);

            // Padding must sit at the very end, so "AB=C" fails at the '=' in third place.
            if (v < 0 || (c == '=' && k < 4 - pads))
                return std::nullopt;

            group = (group << 6) | static_cast<std::uint32_t> (v);
        }

        // Three bytes per group, one fewer for each pad; e.g. "TQ==" has two pads and yields the
        // single byte 0x4D.
        out += static_cast<char> ((group >> 16) & 0xff);
        if (pads < 2)
            out += static_cast<char> ((group >> 8) & 0xff);
        if (pads < 1)
            out += static_cast<char> (group & 0xff);
    }

    return out;
}

// Replaces the five characters that matter in HTML text and quoted attributes; every other byte is
// copied as is.
std::string escapeHtml (const std::string& text)
{
    std::string out;
    out.reserve (text.size());

    for (const char c : text)
    {
        switch (c)
        {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }

    return out;
}

} // namespace announce
