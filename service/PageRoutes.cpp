#include "PageRoutes.h"

#include "Base64.h"
#include "Base64Stream.h"
#include "Cors.h"
#include "Horse.h"
#include "MemTable.h"
#include "MemoryRule.h"
#include "RequestStore.h"
#include "Storing.h"
#include "Utils.Transfer.h"

#include <algorithm>
#include <map>
#include <memory>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace {

// The header that the page's own calls carry. A page of another origin can send a request
// with a header of its own only after the browser's preflight, which the server never
// answers for /page/ (TCorsPolicy::CloseSegment): so a request that has it comes from a
// page of this server, or from a client that is no browser and could as well use the API.
constexpr char cCallHeader[] = "X-Requested-With";
constexpr char cCallHeaderValue[] = "Base64Bitmap";

// Nothing from elsewhere: scripts, styles and calls of this server only, pictures of this
// server or made by the page, no frame around the page.
constexpr char cPagePolicy[]
    = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
      "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// A row's bytes opened by themselves (say an upload of HTML) run nothing in this origin.
constexpr char cPicturePolicy[] = "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; "
                                  "sandbox; frame-ancestors 'none'";

// The most rows one listing gives.
constexpr int cMaxLimit = 1000;
constexpr int cDefaultLimit = 100;

void AddSafetyHeaders(THorseResponse &pRes, const char *pPolicy)
{
    pRes.AddHeader("Content-Security-Policy", pPolicy)
        .AddHeader("X-Content-Type-Options", "nosniff")
        .AddHeader("Referrer-Policy", "no-referrer")
        .AddHeader("Cache-Control", "no-store");
}

void Refuse(THorseResponse &pRes, int pStatus, const QString &pWhy)
{
    pRes.Status(pStatus).ContentType(QStringLiteral("text/plain; charset=utf-8")).Send(pWhy);
    AddSafetyHeaders(pRes, cPagePolicy);
}

// The names under which the page may be reached: an address, localhost, this machine's
// name, or a name the server was told to listen on. A page of another origin can point a
// name of its own at this machine (DNS rebinding) and so be, to the browser, of the same
// origin as the server; the Host header of its requests then carries that name, which is
// refused.
class THostNames
{
public:
    explicit THostNames(const QStringList &pListenHosts)
    {
        const QString lMachine = QSysInfo::machineHostName().toLower();
        if (!lMachine.isEmpty())
            FNames << lMachine << lMachine.section(u'.', 0, 0);
        for (const QString &lHost : pListenHosts)
            FNames << lHost.toLower();
    }

    // pHost: a Host header's value, "name:port", "1.2.3.4:port" or "[::1]:port".
    bool Allows(const QByteArray &pHost) const
    {
        QString lName = QString::fromLatin1(pHost).trimmed().toLower();
        if (lName.startsWith(u'['))
            return lName.indexOf(u']') > 0; // an IPv6 address
        if (const qsizetype lColon = lName.lastIndexOf(u':'); lColon >= 0)
            lName.truncate(lColon);
        if (lName.endsWith(u'.'))
            lName.chop(1);
        return IsIPv4(lName) || lName == u"localhost" || lName.endsWith(QLatin1String(".localhost"))
            || FNames.contains(lName);
    }

private:
    // Four dot-separated groups of one to three digits. Plain code rather than a regular
    // expression: this runs on connection threads, where Qt's regular expressions keep a
    // stack per thread, which threads that Qt did not start never give back on Windows.
    static bool IsIPv4(const QString &pName)
    {
        const QStringList lGroups = pName.split(u'.');
        return lGroups.size() == 4 && std::ranges::all_of(lGroups, [](const QString &lGroup) {
            return !lGroup.isEmpty() && lGroup.size() <= 3
                && std::ranges::all_of(lGroup, [](QChar lChar) { return lChar.isDigit(); });
        });
    }

    QStringList FNames;
};

// The page's files, read once from the program's resources: name -> bytes.
using TPageFiles = std::map<QString, QByteArray>;

// What the page's routes share.
struct TPage
{
    TRequestStore &Store;
    THostNames Hosts;
    TPageFiles Files;
};

// Whether a request may be served; refused in pRes (403) when not. A browser says in
// Origin where the page that sent a request comes from: on POST and DELETE always, on
// GET when cross-origin. One from another origin than this server's (as the Host header
// names it) is refused, whatever --cors allows. pCall: the request is one of the page's
// calls, which must carry cCallHeader.
bool Admitted(const THostNames &pHosts, const THorseRequest &pReq, THorseResponse &pRes, bool pCall)
{
    const std::optional<QByteArray> lHost = pReq.Header("Host");
    // A request handed to the routes without a connection has no headers at all.
    if (pReq.FHeaderOf && (!lHost || !pHosts.Allows(*lHost))) {
        Refuse(pRes, 403, QStringLiteral("The page is not served under this host name."));
        return false;
    }
    if (const std::optional<QByteArray> lOrigin = pReq.Header("Origin")) {
        const QString lOwn = lHost
            ? TCorsPolicy::NormalOrigin(QStringLiteral("http://") + QString::fromLatin1(*lHost))
            : QString();
        if (lOwn.isEmpty() || TCorsPolicy::NormalOrigin(QString::fromLatin1(*lOrigin)) != lOwn) {
            Refuse(pRes, 403, QStringLiteral("Pages of other origins may not call /page/."));
            return false;
        }
    }
    if (pCall && pReq.Header(cCallHeader) != QByteArray(cCallHeaderValue)) {
        Refuse(pRes, 403,
            QStringLiteral("The page's calls carry %1: %2.")
                .arg(QLatin1String(cCallHeader), QLatin1String(cCallHeaderValue)));
        return false;
    }
    return true;
}

void SendJson(THorseResponse &pRes, const QJsonObject &pObject, int pStatus = 200)
{
    pRes.Status(pStatus)
        .ContentType(QStringLiteral("application/json"))
        .Send(QJsonDocument(pObject).toJson(QJsonDocument::Compact));
    AddSafetyHeaders(pRes, cPagePolicy);
}

// A query item as a whole number in [pMin, pMax]; pDefault when absent; nullopt (and a
// 400 in pRes) when it is anything else.
std::optional<qint64> NumberItem(const THorseRequest &pReq, THorseResponse &pRes,
    const QString &pName, qint64 pMin, qint64 pMax, std::optional<qint64> pDefault = std::nullopt)
{
    const QString lText = pReq.QueryItem(pName);
    if (lText.isEmpty() && pDefault)
        return pDefault;
    bool lOk = false;
    const qint64 lValue = lText.toLongLong(&lOk);
    if (!lOk || lValue < pMin || lValue > pMax) {
        Refuse(pRes, 400,
            QStringLiteral("The query item %1 must be a whole number from %2 to %3.")
                .arg(pName)
                .arg(pMin)
                .arg(pMax));
        return std::nullopt;
    }
    return lValue;
}

// The row that the query's id and serial name.
struct TRowName
{
    int32_t ID = 0;
    uint64_t Serial = 0;
};

std::optional<TRowName> RowNameOf(const THorseRequest &pReq, THorseResponse &pRes)
{
    const auto lID = NumberItem(pReq, pRes, QStringLiteral("id"), 0, INT32_MAX);
    if (!lID)
        return std::nullopt;
    const auto lSerial = NumberItem(pReq, pRes, QStringLiteral("serial"), 1, INT64_MAX);
    if (!lSerial)
        return std::nullopt;
    return TRowName { static_cast<int32_t>(*lID), static_cast<uint64_t>(*lSerial) };
}

void SendGone(THorseResponse &pRes, const TRowName &pRow)
{
    Refuse(pRes, 404,
        QStringLiteral("The row %1 (serial %2) is no longer stored.")
            .arg(pRow.ID)
            .arg(pRow.Serial));
}

void ListRows(const TPage &pPage, const THorseRequest &pReq, THorseResponse &pRes)
{
    if (!Admitted(pPage.Hosts, pReq, pRes, true))
        return;
    const auto lOffset = NumberItem(pReq, pRes, QStringLiteral("offset"), 0, INT32_MAX, 0);
    if (!lOffset)
        return;
    const auto lLimit
        = NumberItem(pReq, pRes, QStringLiteral("limit"), 0, cMaxLimit, cDefaultLimit);
    if (!lLimit)
        return;
    const TRowPage lPage
        = pPage.Store.ListNewest(static_cast<int>(*lOffset), static_cast<int>(*lLimit));
    QJsonArray lRows;
    for (const TRowSummary &lRow : lPage.Rows)
        lRows.append(QJsonObject { { QStringLiteral("id"), lRow.ID },
            { QStringLiteral("serial"), static_cast<qint64>(lRow.Serial) },
            { QStringLiteral("type"), lRow.TypeBitmap },
            { QStringLiteral("contentType"), lRow.ContentType },
            { QStringLiteral("size"), lRow.Size },
            { QStringLiteral("file"), RowFileName(lRow.ID, lRow.ContentType) } });
    SendJson(pRes,
        QJsonObject { { QStringLiteral("active"), lPage.Active },
            { QStringLiteral("total"), lPage.Total },
            { QStringLiteral("changes"), static_cast<qint64>(lPage.Changes) },
            { QStringLiteral("offset"), *lOffset }, { QStringLiteral("rows"), lRows } });
}

// The row that the query names, held for the answer (its share of the budget stays
// counted while the answer is sent, also if the row is deleted meanwhile); nullopt, with
// the answer given, when the query names none or the row has gone.
std::optional<TTakenRow> TakeNamedRow(
    TRequestStore &pStore, const THorseRequest &pReq, THorseResponse &pRes)
{
    const auto lName = RowNameOf(pReq, pRes);
    if (!lName)
        return std::nullopt;
    TRowHold lHold;
    std::optional<TTakenRow> lRow = pStore.Take(lName->ID, lName->Serial, &lHold);
    if (!lRow)
        SendGone(pRes, *lName);
    else
        pRes.Keep(std::move(lHold));
    return lRow;
}

// The request comes to hold pCost of the budget while its answer is sent.
void HoldForAnswer(const THorseRequest &pReq, std::uint64_t pCost)
{
    TMemoryReservation *lReservation = pReq.Reservation();
    if (lReservation && !lReservation->GrowTo(pCost))
        throw THorseException(lReservation->Budget()->RefusalText(pCost), 500);
}

// The row's bytes, decoded piece by piece as they are sent, as GET /bitmap sends them.
void SendPicture(const TPage &pPage, const THorseRequest &pReq, THorseResponse &pRes)
{
    if (!Admitted(pPage.Hosts, pReq, pRes, false))
        return;
    const std::optional<TTakenRow> lRow = TakeNamedRow(pPage.Store, pReq, pRes);
    if (!lRow)
        return;
    HoldForAnswer(pReq, LookupCost(lRow->Base64));
    AddSafetyHeaders(pRes, cPicturePolicy);
    std::unique_ptr<QIODevice> lStream;
    if (TBase64DecodeStream::IsPlain(lRow->Base64)) {
        lStream = std::make_unique<TBase64DecodeStream>(lRow->Base64);
    } else {
        auto lBuffer = std::make_unique<QBuffer>();
        lBuffer->setData(TBase64::Decode(lRow->Base64));
        lStream = std::move(lBuffer);
    }
    pRes.SendFile(std::move(lStream), RowFileName(lRow->ID, lRow->ContentType), lRow->ContentType);
}

void SendCopy(const TPage &pPage, const THorseRequest &pReq, THorseResponse &pRes)
{
    if (!Admitted(pPage.Hosts, pReq, pRes, true))
        return;
    const std::optional<TCopyAs> lKind = CopyAsOfKey(pReq.QueryItem(QStringLiteral("as")));
    if (!lKind) {
        Refuse(pRes, 400, QStringLiteral("The query item as must be base64, dataurl, img or css."));
        return;
    }
    const std::optional<TTakenRow> lRow = TakeNamedRow(pPage.Store, pReq, pRes);
    if (!lRow)
        return;
    // A text built around the row's is the answer's own, held in the budget while it is sent.
    const QByteArray lText = CopyAsText(*lKind, lRow->ContentType, lRow->Base64, lRow->ID);
    if (lText.constData() != lRow->Base64.constData())
        HoldForAnswer(pReq, static_cast<std::uint64_t>(lText.size()));
    pRes.ContentType(QStringLiteral("text/plain; charset=utf-8")).Send(lText);
    AddSafetyHeaders(pRes, cPagePolicy);
}

void PasteText(const TPage &pPage, const THorseRequest &pReq, THorseResponse &pRes)
{
    if (!Admitted(pPage.Hosts, pReq, pRes, true))
        return;
    // The body (held whole by the connection, in the budget) is the pasted text; what
    // decoding and storing it take is held beside it, as the window holds it.
    TMemoryReservation lHold(&pPage.Store.Budget());
    try {
        const int32_t lID = StorePastedText(pPage.Store, pReq.RawWebRequest().RawContent(), lHold);
        SendJson(pRes, QJsonObject { { QStringLiteral("id"), lID } }, 201);
    } catch (const TNotPastedBytes &lError) {
        Refuse(pRes, 400, lError.Message());
    } catch (const TException &lError) {
        Refuse(pRes, 500, lError.Message());
    }
}

void DeleteRow(const TPage &pPage, const THorseRequest &pReq, THorseResponse &pRes)
{
    if (!Admitted(pPage.Hosts, pReq, pRes, true))
        return;
    const auto lName = RowNameOf(pReq, pRes);
    if (!lName)
        return;
    if (!pPage.Store.Delete(lName->ID, lName->Serial)) {
        SendGone(pRes, *lName);
        return;
    }
    pRes.Status(204);
    AddSafetyHeaders(pRes, cPagePolicy);
}

// The texts the page shares with the window, as a module of one constant.
QByteArray TextsModule()
{
    QJsonArray lCopyAs;
    for (const TCopyAs lKind : cCopyAsKinds)
        lCopyAs.append(QJsonObject {
            { QStringLiteral("key"), CopyAsKey(lKind) },
            { QStringLiteral("label"), CopyAsLabel(lKind) },
        });
    QJsonArray lColumns;
    for (const int lColumn :
        { TMemTable::colID, TMemTable::colTYPE_BITMAP, TMemTable::colCONTENT_TYPE })
        lColumns.append(TMemTable::ColumnLabel(lColumn));
    const QJsonObject lTexts { { QStringLiteral("copyAs"), lCopyAs },
        { QStringLiteral("columns"), lColumns },
        { QStringLiteral("deleteQuestion"), DeleteRowQuestion() } };
    return "// The texts of the window's menu and questions, as the program has them.\n"
           "export const cTexts = "
        + QJsonDocument(lTexts).toJson(QJsonDocument::Compact) + ";\n";
}

QString ContentTypeOfPageFile(const QString &pName)
{
    if (pName.endsWith(QLatin1String(".html")))
        return QStringLiteral("text/html; charset=utf-8");
    if (pName.endsWith(QLatin1String(".css")))
        return QStringLiteral("text/css; charset=utf-8");
    if (pName.endsWith(QLatin1String(".js")) || pName.endsWith(QLatin1String(".mjs")))
        return QStringLiteral("text/javascript; charset=utf-8");
    if (pName.endsWith(QLatin1String(".svg")))
        return QStringLiteral("image/svg+xml");
    if (pName.endsWith(QLatin1String(".txt")))
        return QStringLiteral("text/plain; charset=utf-8");
    return QStringLiteral("application/octet-stream");
}

TPageFiles ReadPageFiles()
{
    TPageFiles lFiles;
    QDirIterator lFound(QStringLiteral(":/page"), QDir::Files, QDirIterator::Subdirectories);
    while (lFound.hasNext()) {
        const QString lPath = lFound.next();
        QFile lFile(lPath);
        if (lFile.open(QIODevice::ReadOnly))
            lFiles[lPath.mid(QStringLiteral(":/page/").size())] = lFile.readAll();
    }
    lFiles[QStringLiteral("texts.js")] = TextsModule();
    return lFiles;
}

void SendPageFile(
    const TPage &pPage, const QString &pName, const THorseRequest &pReq, THorseResponse &pRes)
{
    if (!Admitted(pPage.Hosts, pReq, pRes, false))
        return;
    const auto lFile = pPage.Files.find(pName);
    if (lFile == pPage.Files.end()) {
        pRes.Status(404).Send(QStringLiteral("Not Found"));
        return;
    }
    pRes.ContentType(ContentTypeOfPageFile(pName)).Send(lFile->second);
    AddSafetyHeaders(pRes, cPagePolicy);
}

} // namespace

void PageRouters(THorse &pHorse, TRequestStore &pStore, const QStringList &pListenHosts)
{
    const auto lPage = std::make_shared<const TPage>(
        TPage { pStore, THostNames(pListenHosts), ReadPageFiles() });
    const auto lRoute = [lPage](auto pHandler) {
        return [lPage, pHandler](THorseRequest &pReq, THorseResponse &pRes) {
            pHandler(*lPage, pReq, pRes);
        };
    };
    pHorse.Get(QStringLiteral("page/"),
        lRoute([](const TPage &pPage, const THorseRequest &pReq, THorseResponse &pRes) {
            SendPageFile(pPage, QStringLiteral("index.html"), pReq, pRes);
        }));
    pHorse.Get(QStringLiteral("page/:file"),
        lRoute([](const TPage &pPage, const THorseRequest &pReq, THorseResponse &pRes) {
            SendPageFile(pPage, pReq.Params().Field(QStringLiteral("file")).AsString(), pReq, pRes);
        }));
    // An upload's bytes opened by themselves in a browser (say an upload of HTML, from any
    // client) would run in the page's origin and could call the page's routes: with the page
    // on, GET /bitmap/:id answers carry the policy that runs nothing of them. This second
    // callback of the route runs after the API's own one, on the answer it made.
    pHorse.Get(QStringLiteral("bitmap/:id"), [](THorseRequest &, THorseResponse &pRes) {
        pRes.AddHeader("Content-Security-Policy", cPicturePolicy)
            .AddHeader("X-Content-Type-Options", "nosniff");
    });
    pHorse.Get(QStringLiteral("page/api/rows"), lRoute(ListRows));
    pHorse.Get(QStringLiteral("page/api/picture"), lRoute(SendPicture));
    pHorse.Get(QStringLiteral("page/api/copy"), lRoute(SendCopy));
    pHorse.Post(QStringLiteral("page/api/paste"), lRoute(PasteText));
    pHorse.Delete(QStringLiteral("page/api/row"), lRoute(DeleteRow));
}
