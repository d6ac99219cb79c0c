#pragma once

#include "Message.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QString>

// The methods a route can be registered for; every other method text is the
// wildcard method, which has no callbacks of its own but may enter parameter routes.
enum class THorseMethod { hmGet, hmPut, hmPost, hmHead, hmDelete, hmPatch, hmAny };

// The method of a request line, in any case: "GET" and the other five, or hmAny.
// The one place that reads a request's method (routing, 405 or 404, HEAD).
THorseMethod MethodOf(std::string_view pMethod);

// The route table: one node per distinct segment prefix; literal children by
// exact text, parameter children (":name") in registration order.
class TRouteTree
{
public:
    TRouteTree();
    ~TRouteTree();

    // pPath: "/" removed at both ends, then split at "/", empty segments dropped.
    // "base64/:id" registers root -> base64 -> :id. pReceiver, when given, takes the
    // bodies of the route's requests as they arrive (the last one given counts).
    void Add(THorseMethod pMethod, const QString &pPath, THorseCallback pCallback,
        THorseReceiverFactory pReceiver = {});

    struct TNode;
    const TNode &Root() const { return *FRoot; }

private:
    std::unique_ptr<TNode> FRoot;
};

struct TRouteTree::TNode
{
    std::array<std::vector<THorseCallback>, 6> Callbacks; // by THorseMethod, hmAny excluded
    std::array<THorseReceiverFactory, 6> Receivers; // the same way; empty: bodies held whole
    std::vector<std::pair<std::string, std::unique_ptr<TNode>>> Literals;
    std::vector<std::pair<QString, std::unique_ptr<TNode>>> Params; // name without ":"

    bool HasCallbacks(THorseMethod pMethod) const
    {
        return pMethod != THorseMethod::hmAny
            && !Callbacks[static_cast<std::size_t>(pMethod)].empty();
    }
    bool HasAnyCallbacks() const;
};

// Percent-decoding of a route parameter (our own: Qt's and Boost's decoders take
// "+" or "%%" otherwise, and a malformed "%" must fail the request): "%XX" a byte, "%%" a "%", "+"
// a blank, bytes read as UTF-8. A "%" followed by anything else throws THorseException.
QString DecodeParam(std::string_view pRaw);

// The path for PathInfo and the error page: "%XX" decoded, anything else as is.
QString DecodePath(std::string_view pRaw);

// Routes one request and runs its callback: fills pReq's method, path and
// parameters and pRes with the answer (404 "Not Found", 405 "Method Not Allowed",
// the error page when the callback or a parameter's decoding throws, unless the
// callback already gave a file). pMethod is the request line's method, in any
// case; pTarget is the raw request target, query included.
void Dispatch(const TRouteTree &pRoutes, std::string_view pMethod, std::string_view pTarget,
    THorseRequest &pReq, THorseResponse &pRes);

// The receiver factory of the route that pMethod and pTarget lead to; empty when the
// route holds its bodies whole, or when no route takes them (the body is then held
// whole too, and the answer is 404 or 405).
THorseReceiverFactory ReceiverOf(
    const TRouteTree &pRoutes, std::string_view pMethod, std::string_view pTarget);

// The first segment of pTarget's path as routing reads it (empty segments skipped, the
// query left out, no decoding): "page" for "/page/rows?offset=0" and for "//page".
std::string_view FirstSegment(std::string_view pTarget);

// Whether the path of pTarget leads to a route, whatever its methods: where a
// method without callbacks of its own (OPTIONS) would answer 405 rather than 404.
bool IsRoute(const TRouteTree &pRoutes, std::string_view pTarget);
