#pragma once

// What the connection reads off a request head beyond its route: the body's framing,
// Expect, Origin; and which read errors deserve a 400. Internal to web/.

#include <optional>
#include <string_view>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/system/error_code.hpp>

namespace THorseSession {

inline std::string_view ViewOf(boost::beast::string_view pText)
{
    return std::string_view(pText.data(), pText.size());
}

// Whether a Transfer-Encoding value is "chunked" alone (in any case).
bool IsChunkedOnly(boost::beast::string_view pTransferEncoding);
// A request that HTTP says deserves a 400 (as opposed to a client that went away).
bool IsMalformed(const boost::system::error_code &pError);
// Whether an Expect value holds "100-continue" (in any case) among its elements.
bool ExpectsContinue(boost::beast::string_view pExpect);
// The Origin header of a request; null when it has none.
std::optional<std::string_view> OriginOf(const boost::beast::http::fields &pFields);

} // namespace THorseSession
