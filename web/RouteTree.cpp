/*
 * Stores routes as a tree of path segments and finds the callbacks for a request's target. Add
 * builds the nodes; FindNode walks them for Dispatch, ReceiverOf and IsRoute, so all three agree
 * on which node a target reaches. ReceiverOf and IsRoute only look and run no callback, while
 * Dispatch also fills in the request and turns failures into error pages. Lookups take the tree as
 * const and use no lock, so routes must be complete before requests are served.
 */
#include "RouteTree.h"

#include "Wire.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <string>

namespace {

// By THorseMethod, hmAny excluded.
constexpr std::string_view cMethods[] = { "GET", "PUT", "POST", "HEAD", "DELETE", "PATCH" };

} // namespace

THorseMethod MethodOf(std::string_view pMethod)
{
    // The index found is the enum value, so cMethods must keep the order of THorseMethod. A method
    // outside the table, such as OPTIONS, gives hmAny.
    for (std::size_t lIndex = 0; lIndex < std::size(cMethods); ++lIndex)
        if (TWire::SameIgnoringCase(pMethod, cMethods[lIndex]))
            return static_cast<THorseMethod>(lIndex);
    return THorseMethod::hmAny;
}

// A node that is only a step on the way to longer routes has no callbacks; Dispatch answers 404
// for it.
bool TRouteTree::TNode::HasAnyCallbacks() const
{
    for (const auto &lList : Callbacks)
        if (!lList.empty())
            return true;
    return false;
}

TRouteTree::TRouteTree()
    : FRoot(std::make_unique<TNode>())
{
}

TRouteTree::~TRouteTree() = default;

namespace {

// The child of pChildren keyed pKey, added (empty) if there is none yet.
template<class TChildren, class TKey>
TRouteTree::TNode *ChildFor(TChildren &pChildren, const TKey &pKey)
{
    auto lFound = std::find_if(pChildren.begin(), pChildren.end(),
        [&](const auto &lChild) { return lChild.first == pKey; });
    if (lFound == pChildren.end()) {
        // New children go to the end, so FindNode tries them in the order they were registered.
        pChildren.emplace_back(pKey, std::make_unique<TRouteTree::TNode>());
        lFound = std::prev(pChildren.end());
    }
    return lFound->second.get();
}

} // namespace

void TRouteTree::Add(THorseMethod pMethod, const QString &pPath, THorseCallback pCallback,
    THorseReceiverFactory pReceiver)
{
    TNode *lNode = FRoot.get();
    // Empty parts are skipped, so "/files/" and "files" name the same node. "/files/:id" gives the
    // literal "files" and below it a parameter "id", stored without its colon.
    for (const QString &lSegment : pPath.split(u'/', Qt::SkipEmptyParts)) {
        if (lSegment.startsWith(u':'))
            lNode = ChildFor(lNode->Params, lSegment.mid(1));
        else
            lNode = ChildFor(lNode->Literals, lSegment.toStdString());
    }
    if (pMethod == THorseMethod::hmAny)
        return;
    // Callbacks for the same method and path add up and run in this order, but a later receiver
    // replaces the earlier one.
    lNode->Callbacks[static_cast<std::size_t>(pMethod)].push_back(std::move(pCallback));
    if (pReceiver)
        lNode->Receivers[static_cast<std::size_t>(pMethod)] = std::move(pReceiver);
}

namespace {

int HexValue(char pChar)
{
    if (pChar >= '0' && pChar <= '9')
        return pChar - '0';
    if (pChar >= 'a' && pChar <= 'f')
        return pChar - 'a' + 10;
    if (pChar >= 'A' && pChar <= 'F')
        return pChar - 'A' + 10;
    return -1;
}

// Decodes "%XX" (and, for parameters, "%%" and "+"); returns false on a malformed
// "%" when pStrict, keeps it as it stands otherwise.
bool Decode(std::string_view pRaw, bool pStrict, QByteArray &pOut)
{
    // Decoding never lengthens the text, so this one reservation is enough.
    pOut.reserve(static_cast<qsizetype>(pRaw.size()));
    for (std::size_t lPos = 0; lPos < pRaw.size(); ++lPos) {
        const char lChar = pRaw[lPos];
        if (lChar == '+' && pStrict) {
            pOut += ' ';
        } else if (lChar != '%') {
            pOut += lChar;
        } else if (pStrict && lPos + 1 < pRaw.size() && pRaw[lPos + 1] == '%') {
            pOut += '%';
            // Steps over the second sign of the pair, so strict "%%41" gives "%41" and not "%A".
            ++lPos;
        } else if (lPos + 2 < pRaw.size() && HexValue(pRaw[lPos + 1]) >= 0
            && HexValue(pRaw[lPos + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, the slash.
            pOut += static_cast<char>(HexValue(pRaw[lPos + 1]) * 16 + HexValue(pRaw[lPos + 2]));
            lPos += 2;
        } else if (pStrict) {
            return false;
        } else {
            pOut += lChar;
        }
    }
    return true;
}

} // namespace

// Strict decoding: "a+b%20c" reads as "a b c", and "50%" throws with status 400. Every caller of
// FindNode must be ready for that exception.
QString DecodeParam(std::string_view pRaw)
{
    QByteArray lBytes;
    if (!Decode(pRaw, true, lBytes))
        throw THorseException(
            QStringLiteral("Invalid percent encoding in '%1'.")
                .arg(QString::fromUtf8(pRaw.data(), static_cast<qsizetype>(pRaw.size()))),
            400);
    return QString::fromUtf8(lBytes);
}

QString DecodePath(std::string_view pRaw)
{
    if (pRaw.find('%') == std::string_view::npos)
        return QString::fromUtf8(pRaw.data(), static_cast<qsizetype>(pRaw.size()));
    QByteArray lBytes;
    // The result can be ignored, as lenient decoding keeps a stray "%" and never fails: "/50%"
    // stays as it is, and so does a "+".
    Decode(pRaw, false, lBytes);
    return QString::fromUtf8(lBytes);
}

namespace {

// The next non-empty segment from pPos on; false when none is left.
bool NextSegment(std::string_view pPath, std::size_t &pPos, std::string_view &pSegment)
{
    while (pPos <= pPath.size()) {
        std::size_t lSlash = pPath.find('/', pPos);
        if (lSlash == std::string_view::npos)
            lSlash = pPath.size();
        pSegment = pPath.substr(pPos, lSlash - pPos);
        // After the last segment this is one past the size, which ends the loop on the next call.
        // For "a/b" the position goes 0, 2, 4. The loop's check also keeps substr from being
        // called with a start beyond the end.
        pPos = lSlash + 1;
        if (!pSegment.empty())
            return true;
    }
    return false;
}

// Walks the tree without backtracking. The first segment of the path (empty for
// a target that starts with "/") belongs to the root.
const TRouteTree::TNode *FindNode(
    const TRouteTree &pRoutes, THorseMethod pMethod, std::string_view pPath, THorseRequest &pReq)
{
    const std::size_t lFirstSlash = pPath.find('/');
    // "/a/b" starts at 1, and so at "a". A path without any slash starts beyond its end, has no
    // segments and so stays at the root.
    std::size_t lPos = lFirstSlash == std::string_view::npos ? pPath.size() + 1 : lFirstSlash + 1;
    std::string_view lSegment;
    bool lHave = NextSegment(pPath, lPos, lSegment);
    const TRouteTree::TNode *lNode = &pRoutes.Root();
    while (lHave) {
        std::string_view lNextSegment;
        // Reads one segment ahead, because the parameter rule below depends on whether this is the
        // last one.
        const bool lHaveNext = NextSegment(pPath, lPos, lNextSegment);
        const TRouteTree::TNode *lNext = nullptr;
        for (const auto &[lText, lChild] : lNode->Literals) {
            // Compares the raw bytes, case included and without percent-decoding: "%61" does not
            // match the literal "a". A literal that matches settles this step, and parameters are
            // not tried.
            if (lText == lSegment) {
                lNext = lChild.get();
                break;
            }
        }
        // Parameters are matched against the last segment only.
        if (lNext == nullptr && !lHaveNext) {
            for (const auto &[lName, lChild] : lNode->Params) {
                // Picks the first parameter that serves the method, so GET "/x/:id" and DELETE
                // "/x/:name" each get their own name filled in. If none serves it, the walk ends
                // with null. With hmAny the first parameter is taken whatever its methods.
                if (pMethod == THorseMethod::hmAny || lChild->HasCallbacks(pMethod)) {
                    pReq.FParams.Add(lName, DecodeParam(lSegment));
                    lNext = lChild.get();
                    break;
                }
            }
        }
        if (lNext == nullptr)
            return nullptr;
        lNode = lNext;
        lSegment = lNextSegment;
        lHave = lHaveNext;
    }
    return lNode;
}

} // namespace

namespace {

std::string_view PathOf(std::string_view pTarget)
{
    // Without "?" find gives npos and substr takes the whole target. "/a?x=1" gives "/a", and
    // "?x=1" gives "/".
    const std::string_view lPath = pTarget.substr(0, pTarget.find('?'));
    return lPath.empty() ? std::string_view("/") : lPath;
}

} // namespace

void Dispatch(const TRouteTree &pRoutes, std::string_view pMethod, std::string_view pTarget,
    THorseRequest &pReq, THorseResponse &pRes)
{
    const std::string_view lPath = PathOf(pTarget);
    const THorseMethod lMethod = MethodOf(pMethod);
    // Set before the try block because the error pages below show this path.
    pReq.FPath = DecodePath(lPath);
    // Kept undecoded: QueryItem must split the items before it decodes them.
    if (const std::size_t lQuery = pTarget.find('?'); lQuery != std::string_view::npos)
        pReq.FQuery = QByteArray(
            pTarget.data() + lQuery + 1, static_cast<qsizetype>(pTarget.size() - lQuery - 1));
    try {
        const TRouteTree::TNode *lNode = FindNode(pRoutes, lMethod, lPath, pReq);
        // 404 means the path leads to no callbacks at all; 405 means the node found has some, but
        // for other methods.
        if (lNode == nullptr || !lNode->HasAnyCallbacks()) {
            pRes.Status(404).Send(QStringLiteral("Not Found"));
        } else if (!lNode->HasCallbacks(lMethod)) {
            pRes.Status(405).Send(QStringLiteral("Method Not Allowed"));
        } else {
            // All callbacks share one response, so a later one can overwrite what an earlier one
            // set, and an exception skips the rest.
            for (const THorseCallback &lCallback :
                lNode->Callbacks[static_cast<std::size_t>(lMethod)])
                lCallback(pReq, pRes);
        }
    } catch (const std::exception &lError) {
        // A file already recorded stays the answer even if the handler fails afterwards.
        if (!pRes.IsFile())
            TWire::SetErrorPage(pRes, ExceptionMessage(lError), pReq.FPath);
    } catch (...) {
        if (!pRes.IsFile())
            TWire::SetErrorPage(pRes, QStringLiteral("Unknown error"), pReq.FPath);
    }
}

std::string_view FirstSegment(std::string_view pTarget)
{
    const std::string_view lPath = PathOf(pTarget);
    const std::size_t lFirstSlash = lPath.find('/');
    std::size_t lPos = lFirstSlash == std::string_view::npos ? lPath.size() + 1 : lFirstSlash + 1;
    std::string_view lSegment;
    // "/files/7?x=1" gives "files" and "/" gives an empty view. The result is undecoded and points
    // into the target's bytes.
    return NextSegment(lPath, lPos, lSegment) ? lSegment : std::string_view();
}

THorseReceiverFactory ReceiverOf(
    const TRouteTree &pRoutes, std::string_view pMethod, std::string_view pTarget)
{
    const THorseMethod lMethod = MethodOf(pMethod);
    if (lMethod == THorseMethod::hmAny)
        return {};
    // Takes the parameters FindNode writes and is then dropped; the real request gets its own in
    // Dispatch.
    THorseRequest lReq;
    try {
        const TRouteTree::TNode *lNode = FindNode(pRoutes, lMethod, PathOf(pTarget), lReq);
        return lNode != nullptr ? lNode->Receivers[static_cast<std::size_t>(lMethod)]
                                : THorseReceiverFactory();
    } catch (const std::exception &) {
        return {}; // a parameter that does not decode: the request fails in dispatch
    }
}

bool IsRoute(const TRouteTree &pRoutes, std::string_view pTarget)
{
    THorseRequest lReq;
    try {
        // hmAny lets a path count as a route whichever method its callbacks are for.
        const TRouteTree::TNode *lNode
            = FindNode(pRoutes, THorseMethod::hmAny, PathOf(pTarget), lReq);
        return lNode != nullptr && lNode->HasAnyCallbacks();
    } catch (const std::exception &) {
        return false; // a parameter that does not decode: the request fails in dispatch
    }
}
