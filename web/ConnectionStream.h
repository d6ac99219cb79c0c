#pragma once

// What a connection's requests are read from and its answers written to: a client's
// socket, or a buffer of raw bytes (ServeConnectionBytes). Internal to web/.

#include <cstddef>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

namespace THorseSession {

class TConnectionStream
{
public:
    virtual ~TConnectionStream() = default;

    // Reads what has arrived into pBuffer, waiting for at least one byte; 0 with pError
    // set when the connection ended or failed.
    virtual std::size_t ReadSome(
        boost::asio::mutable_buffer pBuffer, boost::system::error_code &pError)
        = 0;
    // Writes some of pCount buffers, in order, waiting until something is written; 0 with
    // pError set when the connection failed.
    virtual std::size_t WriteSome(const boost::asio::const_buffer *pBuffers, std::size_t pCount,
        boost::system::error_code &pError)
        = 0;
    // Ends our sending side: the client reads the end of the stream.
    virtual void EndSending() = 0;
    // Lets writes return after part of what they were given, once the system's buffer
    // has taken some: every bit of progress then counts for the send deadline, so a
    // client that reads slowly but steadily is served to the end however large the pieces.
    virtual void AllowPartialWrites(bool pAllow) = 0;
    // The client's address as the access log shows it; "-" when there is none.
    virtual std::string Peer() = 0;
};

} // namespace THorseSession
