/*
 * Classifies header values and read errors for the connection, without any state of its own. Beast
 * splits the comma-separated values; the view OriginOf returns points into the caller's fields and
 * lasts no longer than they do.
 */
#include "RequestHead.h"

#include "Wire.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace THorseSession {

namespace http = boost::beast::http;

bool IsChunkedOnly(boost::beast::string_view pTransferEncoding)
{
    const http::token_list lCodings { pTransferEncoding };
    auto lIt = lCodings.begin();
    // An empty value or "gzip, chunked" fails here; "chunked, gzip" fails at the second element
    // below.
    if (lIt == lCodings.end() || !TWire::SameIgnoringCase(ViewOf(*lIt), "chunked"))
        return false;
    return ++lIt == lCodings.end();
}

bool IsMalformed(const boost::system::error_code &pError)
{
    // Beast's HTTP errors share one category, so socket errors are ruled out by it.
    return pError.category() == http::make_error_code(http::error::bad_target).category()
        && pError != http::error::end_of_stream && pError != http::error::partial_message;
}

bool ExpectsContinue(boost::beast::string_view pExpect)
{
    for (const boost::beast::string_view lElement : http::token_list { pExpect })
        if (TWire::SameIgnoringCase(ViewOf(lElement), "100-continue"))
            return true;
    return false;
}

std::optional<std::string_view> OriginOf(const http::fields &pFields)
{
    const auto lFound = pFields.find(http::field::origin);
    if (lFound == pFields.end())
        return std::nullopt;
    return ViewOf(lFound->value());
}

} // namespace THorseSession
