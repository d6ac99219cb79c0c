#pragma once

#include "Cors.h"

#include <string>
#include <string_view>

class TMemoryBudget;
class TRouteTree;

// Serves pInput as everything one client sent on a connection before ending its
// side, through the same connection code as a socket (request line, headers,
// body framing, the 32-in-dispatch gate, routing and the handlers of pRoutes),
// and returns every byte written back: the answers, one after the other, until
// the connection ended. Bodies reserve their size in pBudget (when given) and are
// refused as a server refuses them when it has no room, and pCors says who may call
// from a web page. For tests and fuzz targets.
std::string ServeConnectionBytes(const TRouteTree &pRoutes, std::string_view pInput,
    TMemoryBudget *pBudget = nullptr, const TCorsPolicy &pCors = TCorsPolicy());
