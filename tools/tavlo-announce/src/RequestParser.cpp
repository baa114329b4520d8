/*
 * Parses HTTP requests fed to it as raw bytes through Beast's parser hooks, and turns every way a
 * request can fail into a Refusal, a status and a message. The hooks keep the method, target,
 * version and Authorization value, and note whether Content-Length or Transfer-Encoding appeared.
 * A hook that rejects something stores its own Refusal, and refusalFor reports that ahead of
 * Beast's error code. checkPartialHead checks the line still arriving, which the parser has not
 * taken yet, against the same line limits.
 */
#include "RequestParser.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>

namespace announce
{
namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

RequestParser::RequestParser (const RequestLimits& l) : limits (l)
{
    // Going past either limit makes Beast fail with header_limit or body_limit, which refusalFor
    // maps to 414 or 431, and to 413.
    header_limit (static_cast<std::uint32_t> (limits.headBytes));
    body_limit (limits.bodyBytes);
}

std::size_t RequestParser::feed (const char* data, std::size_t size, error_code& ec)
{
    return put (boost::asio::const_buffer (data, size), ec);
}

void RequestParser::refuse (int status, std::string message, error_code& ec)
{
    refusal = Refusal { status, std::move (message) };
    // Any error code stops Beast's parse; which code is used does not matter, since refusalFor
    // returns the stored refusal first.
    ec = http::error::bad_value;
}

Refusal RequestParser::refusalFor (const error_code& ec, const char* unparsed, std::size_t size) const
{
    if (refusal)
        return *refusal;

    if (ec == http::error::header_limit)
    {
        // Over the limit before the request line even ended: the line is the culprit.
        if (! startLineDone && std::find (unparsed, unparsed + size, '\n') == unparsed + size)
            return { 414, "request line too long" };

        return { 431, "request head larger than " + std::to_string (limits.headBytes) + " bytes" };
    }

    if (ec == http::error::body_limit)
        return { 413, "request body too large" };

    if (ec == http::error::bad_content_length)
        return { 400, "bad Content-Length" };

    if (ec == http::error::bad_transfer_encoding)
        return { 400, "bad Transfer-Encoding, or one with a Content-Length" };

    if (ec == http::error::bad_method)
        return { 400, "bad method" };

    if (ec == http::error::bad_target)
        return { 400, "bad request target" };

    if (ec == http::error::bad_version)
        return { 400, "bad HTTP version" };

    return { 400, "bad request" };
}

std::optional<Refusal> RequestParser::checkPartialHead (const char* unparsed, std::size_t size) const
{
    // The line being received: after the last line end, or everything since the parser
    // took the request line.
    const auto* end = unparsed + size;
    // The reverse find's base points just past the last '\n', or at unparsed if there is none. For
    // "Host: a\r\nX-Lo", lineStart is at index 9, so lineLength is 5.
    const auto* lineStart =
        std::find (std::make_reverse_iterator (end), std::make_reverse_iterator (unparsed), '\n').base();
    const auto lineLength = static_cast<std::size_t> (end - lineStart);

    if (! startLineDone && lineStart == unparsed)
    {
        if (lineLength > limits.requestLine)
            return Refusal { 414, "request line too long" };
    }
    else if (lineLength > limits.headerLine)
    {
        return Refusal { 431, "header field longer than " + std::to_string (limits.headerLine) + " bytes" };
    }

    return std::nullopt;
}

void RequestParser::on_request_impl (http::verb verb,
                                     string_view,
                                     string_view requestTarget,
                                     int httpVersion,
                                     error_code& ec)
{
    // The check fails when the target is longer than requestLine minus 16; with a limit of 100, a
    // 85-byte target is refused.
    if (requestTarget.size() + 16 > limits.requestLine)
        return refuse (414, "request line too long", ec);

    startLineDone = true;
    method = verb;
    target.assign (requestTarget.data(), requestTarget.size());
    version = httpVersion;
}

// The parser reads only requests, so a response's status line is rejected as a bad version.
void RequestParser::on_response_impl (int, string_view, int, error_code& ec) { ec = http::error::bad_version; }

void RequestParser::on_field_impl (http::field name, string_view nameText, string_view value, error_code& ec)
{
    if (++fieldCount > limits.headerCount)
        return refuse (431, "more than " + std::to_string (limits.headerCount) + " header fields", ec);

    // The 4 extra bytes count against headerLine: with a limit of 100, a 10-byte name and an
    // 87-byte value make 101 and are refused.
    if (nameText.size() + value.size() + 4 > limits.headerLine)
        return refuse (431, "header field longer than " + std::to_string (limits.headerLine) + " bytes", ec);

    switch (name)
    {
        case http::field::content_length:
            // One plain number, given once: two of them, even equal, or a list, are refused,
            // so that no proxy in front can read the body's length differently.
            if (hasContentLength)
                return refuse (400, "Content-Length given more than once", ec);

            // At most 18 digits keeps the length below 10^18, so it fits in 64 bits.
            if (value.empty() || value.size() > 18
                || ! std::all_of (value.begin(), value.end(), [] (char c) { return c >= '0' && c <= '9'; }))
                return refuse (400, "bad Content-Length", ec);

            hasContentLength = true;
            break;

        case http::field::transfer_encoding:
            // A Transfer-Encoding is only noted here; a chunked body is refused when its first
            // chunk header arrives.
            hasTransferEncoding = true;
            break;

        case http::field::authorization:
            authorization.assign (value.data(), value.size());
            break;

        default:
            break;
    }
}

void RequestParser::on_header_impl (error_code&) {}

void RequestParser::on_body_init_impl (const boost::optional<std::uint64_t>&, error_code&) {}

// Reporting every byte as used lets the body pass through without being stored.
std::size_t RequestParser::on_body_impl (string_view body, error_code&) { return body.size(); }

void RequestParser::on_chunk_header_impl (std::uint64_t, string_view, error_code& ec)
{
    refuse (411, "send a Content-Length", ec);
}

std::size_t RequestParser::on_chunk_body_impl (std::uint64_t, string_view, error_code& ec)
{
    refuse (411, "send a Content-Length", ec);
    return 0;
}

void RequestParser::on_finish_impl (error_code&) {}

} // namespace announce
