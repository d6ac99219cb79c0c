#pragma once

#include <boost/asio/ip/tcp.hpp>

// Ends a connection that another thread may be blocked reading or writing: shuts the
// socket down both ways, and wakes that thread, whose call then fails. The socket
// stays open; the thread that serves it closes it, so its handle is never reused
// under a call in progress. Errors are ignored: the connection ends either way.
void CutConnection(boost::asio::ip::tcp::socket &pSocket);
