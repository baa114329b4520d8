// Times, field rules, strict query strings and the token comparison.

#include "Formats.h"

#include <gtest/gtest.h>

using namespace announce;

// Each case parses one string, and a std::nullopt expectation means the text is refused. An offset
// is subtracted to reach UTC: 18:00+01:00 gives 1798131600, which is 3600 below 18:00Z. Likewise
// -0230 adds 9000 to give 1798144200. A fraction such as .999 is dropped, but a dot with no digits
// after it is refused.
TEST (Formats, TimesInIso8601)
{
    const struct
    {
        const char* text;
        std::optional<UnixTime> expected;
    } cases[] = {
        { "1970-01-01", 0 },
        { "2026-12-24", 1798070400 },
        { "2026-12-24T18:00", 1798135200 },
        { "2026-12-24T18:00:30Z", 1798135230 },
        { "2026-12-24 18:00:30z", 1798135230 },
        { "2026-12-24T18:00:00+01:00", 1798131600 },
        { "2026-12-24T18:00:00-0230", 1798144200 },
        { "2026-12-24T18:00:30.999Z", 1798135230 },
        { "2026-12-24T18:00:30.Z", std::nullopt },
        { "2024-02-29", 1709164800 },
        { "2026-02-29", std::nullopt },
        { "2026-13-01", std::nullopt },
        { "2026-12-24T24:00", std::nullopt },
        { "2026-12-24T18:60", std::nullopt },
        { "2026-12-24T18", std::nullopt },
        { "2026-12-24T18:00:00+1", std::nullopt },
        { "2026-12-24T18:00:00Zjunk", std::nullopt },
        { "26-12-24", std::nullopt },
        { "", std::nullopt },
        { "tomorrow", std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseTime (c.text), c.expected) << c.text;

    // Seconds and a Z suffix are written, so 1798135230 turns back into the text parsed above.
    EXPECT_EQ (formatTime (1798135230), "2026-12-24T18:00:30Z");
    EXPECT_EQ (dayOf (1798135230), "2026-12-24");
    EXPECT_TRUE (isDay ("2026-12-24"));
    // A date that carries a time part is not a day.
    EXPECT_FALSE (isDay ("2026-12-24T00:00"));
}

TEST (Formats, QueriesAreDecodedStrictly)
{
    // A '+' stays a literal plus rather than becoming a space, while %2B decodes to '+', so x
    // becomes "a+b+". A key with no '=' still appears in the map.
    const auto parsed = parseQuery ("announcement_id=spring%20sale&action=shown&empty=&flag&x=a+b%2B");
    ASSERT_TRUE (parsed);
    EXPECT_EQ (parsed->find ("announcement_id")->second, "spring sale");
    EXPECT_EQ (parsed->find ("action")->second, "shown");
    EXPECT_EQ (parsed->find ("empty")->second, "");
    EXPECT_EQ (parsed->count ("flag"), 1u);
    EXPECT_EQ (parsed->find ("x")->second, "a+b+");

    // A percent sign must be followed by two hex digits. A truncated escape, non-hex digits or a
    // bare % fails the whole query rather than being skipped.
    for (const auto* bad : { "a=%", "a=%4", "a=%zz", "a=%4g", "%=1", "a=1&b=%%41" })
        EXPECT_FALSE (parseQuery (bad)) << bad;

    // An empty query is not an error.
    EXPECT_TRUE (parseQuery (""));
}

TEST (Formats, FieldRules)
{
    // The second argument is the longest length allowed, so 65 letters fail where 64 would pass.
    EXPECT_TRUE (isName ("spring-sale_2026.v2", 64));
    EXPECT_FALSE (isName ("", 64));
    EXPECT_FALSE (isName ("two words", 64));
    EXPECT_FALSE (isName (std::string (65, 'a'), 64));

    EXPECT_TRUE (isPlainText ("Café ✓ 😀", 100));
    // Control characters and malformed or non-canonical UTF-8 sequences are refused, while
    // multi-byte letters, symbols and emoji pass.
    for (const auto* bad : { "tab\there", "nul\x7f", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xc2\x85" })
        EXPECT_FALSE (isPlainText (bad, 100)) << bad;

    for (const auto* good : { "https://tavlo.example", "HTTP://127.0.0.1:8080/x?y=1#z", "https://user@tavlo.example/" })
        EXPECT_TRUE (isWebLink (good)) << good;
    // The scheme must be http or https, in any letter case, with a non-empty host. Scheme-relative
    // links, spaces and raw non-ASCII bytes are refused.
    for (const auto* bad : { "https://",
                             "http:///path",
                             "https://:80/",
                             "ftp://tavlo.example",
                             "javascript:alert(1)",
                             "//tavlo.example",
                             "https://a b",
                             "https://tavlo.example/\xc3\xa9" })
        EXPECT_FALSE (isWebLink (bad)) << bad;
}

TEST (Formats, TokenComparison)
{
    const std::string token = "0123456789abcdef";
    EXPECT_TRUE (constantTimeEquals (token, token));
    EXPECT_FALSE (constantTimeEquals ("", token));
    EXPECT_FALSE (constantTimeEquals (token.substr (0, 15), token));
    EXPECT_FALSE (constantTimeEquals (token + "0", token));
    EXPECT_FALSE (constantTimeEquals ("0123456789abcdeF", token));
    // Even two empty strings compare unequal, so an unset token can never match.
    EXPECT_FALSE (constantTimeEquals ("", "")) << "an empty secret opens nothing";

    EXPECT_EQ (decodeBase64 ("dmUxXM2zPpMsZ8DdnE=="), std::optional<std::string> ("vendor:secret"));
    EXPECT_EQ (decodeBase64 ("YWI="), std::optional<std::string> ("ab"));
    // Padding in the middle and a length that is not a multiple of four are both refused.
    EXPECT_FALSE (decodeBase64 ("YW=I"));
    EXPECT_FALSE (decodeBase64 ("abc"));
}
