#pragma once

// Small text formats shared by the service and its command line: times and days, the
// rules for announcement fields, strict query strings, and the admin token check.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace announce
{
// Seconds since 1970-01-01T00:00:00Z.
using UnixTime = std::int64_t;

UnixTime currentTime();

// ISO 8601: "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS", optionally followed by
// a fraction of a second (dropped), and by "Z" or an offset "+HH:MM" / "-HH:MM" (or without the colon). A time without a zone is UTC,
// a day alone is its midnight UTC. Anything else, or an impossible date, gives nothing.
std::optional<UnixTime> parseTime (const std::string& text);

// "YYYY-MM-DDTHH:MM:SSZ".
std::string formatTime (UnixTime time);

// A calendar day "YYYY-MM-DD" (UTC), checked as parseTime does.
bool isDay (const std::string& text);
std::string dayOf (UnixTime time);

// Limits of the stored fields.
constexpr std::size_t maxIdLength = 64;
constexpr std::size_t maxPluginLength = 64;
constexpr std::size_t maxTypeLength = 32;
constexpr std::size_t maxTitleLength = 200;
constexpr std::size_t maxMessageLength = 1000;
constexpr std::size_t maxLinkTextLength = 100;
constexpr std::size_t maxLinkUrlLength = 2000;

// Ids, plug-in names and types: 1 to the limit of letters, digits, '-', '_' and '.'.
bool isName (const std::string& text, std::size_t maxLength);

// Valid UTF-8 without control characters, 1 to maxLength bytes (0 allowed if allowEmpty).
bool isPlainText (const std::string& text, std::size_t maxLength, bool allowEmpty = false);

// An absolute http or https address with a host, printable ASCII only.
bool isWebLink (const std::string& text);

// A query string split into its decoded parameters. Percent escapes must be "%" and two
// hex digits; anything else makes the whole query malformed (nothing is returned).
using QueryParameters = std::multimap<std::string, std::string>;
std::optional<QueryParameters> parseQuery (const std::string& rawQuery);

// Compares a presented secret with the expected one in time that depends only on the
// expected one's length.
bool constantTimeEquals (const std::string& presented, const std::string& expected);

// Standard base64 (with padding); nothing for malformed input.
std::optional<std::string> decodeBase64 (const std::string& text);

std::string escapeHtml (const std::string& text);

} // namespace announce
