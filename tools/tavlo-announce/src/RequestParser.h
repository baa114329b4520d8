#pragma once

// The head of one HTTP/1.x request, read strictly and within limits: the request line, each
// header field, the number of fields and the whole head are bounded, a Content-Length must
// be one plain decimal number given once, and a body is never kept (the service takes
// none; its bytes are only counted). Whatever breaks a rule leaves a refusal: the status
// and a message for the reply, after which the connection is closed.

#include <boost/beast/http/basic_parser.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace announce
{
struct RequestLimits
{
    std::size_t requestLine = 4096; // method, target and version; 414 beyond
    std::size_t headerLine = 4096; // one field, name and value; 431 beyond
    std::size_t headerCount = 64; // 431 beyond
    std::size_t headBytes = 16384; // request line and every field together; 431 beyond
    std::uint64_t bodyBytes = 1024; // 413 beyond
};

struct Refusal
{
    int status = 0;
    std::string message;
};

class RequestParser : public boost::beast::http::basic_parser<true>
{
public:
    explicit RequestParser (const RequestLimits& limits);

    // Feeds received bytes; returns how many were used. Once the head is complete, further
    // calls read the body (the head must first be checked by the caller).
    std::size_t feed (const char* data, std::size_t size, boost::beast::error_code& ec);

    // The refusal for a parse error `ec` from feed(), given the bytes still unparsed.
    Refusal refusalFor (const boost::beast::error_code& ec, const char* unparsed, std::size_t size) const;

    // While the head is incomplete: a refusal if the bytes received so far already break a
    // limit (an endless request line or field), so that a client can't make the service
    // wait for the whole head before it says no.
    std::optional<Refusal> checkPartialHead (const char* unparsed, std::size_t size) const;

    boost::beast::http::verb method = boost::beast::http::verb::unknown;
    std::string target;
    int version = 11;
    std::string authorization;
    bool hasContentLength = false;
    bool hasTransferEncoding = false;
    bool startLineDone = false; // the parser has taken the request line out of the bytes fed

private:
    void on_request_impl (boost::beast::http::verb,
                          boost::beast::string_view,
                          boost::beast::string_view,
                          int,
                          boost::beast::error_code&) override;
    void on_response_impl (int, boost::beast::string_view, int, boost::beast::error_code&) override;
    void on_field_impl (boost::beast::http::field,
                        boost::beast::string_view,
                        boost::beast::string_view,
                        boost::beast::error_code&) override;
    void on_header_impl (boost::beast::error_code&) override;
    void on_body_init_impl (const boost::optional<std::uint64_t>&, boost::beast::error_code&) override;
    std::size_t on_body_impl (boost::beast::string_view, boost::beast::error_code&) override;
    void on_chunk_header_impl (std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override;
    std::size_t on_chunk_body_impl (std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override;
    void on_finish_impl (boost::beast::error_code&) override;

    void refuse (int status, std::string message, boost::beast::error_code& ec);

    const RequestLimits limits;
    std::size_t fieldCount = 0;
    std::optional<Refusal> refusal;
};

} // namespace announce
