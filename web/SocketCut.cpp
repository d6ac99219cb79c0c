#include "SocketCut.h"

#if defined(_WIN32)
#include <windows.h>
#endif

void CutConnection(boost::asio::ip::tcp::socket &pSocket)
{
    boost::system::error_code lError;
    pSocket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, lError);
#if defined(_WIN32)
    // On Windows a shutdown does not end a receive or send that is already waiting;
    // cancelling the socket's I/O does, for every thread of the process.
    CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(pSocket.native_handle())), nullptr);
#endif
}
