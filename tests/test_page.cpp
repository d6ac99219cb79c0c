// The page's routes over loopback sockets: the listing, delete, paste and copy, who may
// call them, and nothing of them without the page.
#include "BitmapService.h"
#include "RequestStore.h"
#include "Storing.h"
#include "TestHttpClient.h"
#include "Utils.Transfer.h"

#include <vector>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <gtest/gtest.h>

namespace {

// A 1x1 PNG; uploads append bytes to it so that rows differ in size.
const QByteArray cPicture
    = QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
                             "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

const std::map<QByteArray, QByteArray> cCall = { { "X-Requested-With", "Base64Bitmap" } };

std::map<QByteArray, QByteArray> With(
    std::map<QByteArray, QByteArray> pHeaders, const std::map<QByteArray, QByteArray> &pMore)
{
    pHeaders.insert(pMore.begin(), pMore.end());
    return pHeaders;
}

TServiceSettings PageSettings(QStringList pCors = {})
{
    TServiceSettings lSettings;
    lSettings.Page = true;
    lSettings.CorsOrigins = std::move(pCors);
    return lSettings;
}

struct TListedRow
{
    int32_t ID = 0;
    qint64 Serial = 0;
    qint64 Size = 0;
};

class TPageTest : public ::testing::Test
{
protected:
    void Start(const TServiceSettings &pSettings = PageSettings())
    {
        FService = std::make_unique<TBitmapService>(pSettings);
        FPort = FreePort();
        FService->Start(FPort);
    }
    void TearDown() override
    {
        if (FService)
            FService->Stop();
    }

    THttpAnswer Call(const QByteArray &pMethod, const QByteArray &pTarget,
        const QByteArray &pBody = QByteArray(),
        const std::map<QByteArray, QByteArray> &pHeaders = cCall)
    {
        return THttpClient(FPort).Request(pMethod, pTarget, pBody, pHeaders);
    }

    // Uploads cPicture with pExtra bytes after it; its ID.
    int32_t Upload(int pExtra = 0)
    {
        const THttpAnswer lAnswer = Call("POST", "/bitmap/", cPicture + QByteArray(pExtra, 'x'),
            { { "Content-Type", "image/png" } });
        EXPECT_EQ(lAnswer.Status, 201);
        return lAnswer.Body.toInt();
    }

    QJsonObject List(const QByteArray &pQuery)
    {
        const THttpAnswer lAnswer = Call("GET", "/page/api/rows?" + pQuery);
        EXPECT_EQ(lAnswer.Status, 200) << lAnswer.Body.toStdString();
        EXPECT_TRUE(lAnswer.Header("content-type").startsWith("application/json"));
        return QJsonDocument::fromJson(lAnswer.Body).object();
    }

    static std::vector<TListedRow> Rows(const QJsonObject &pPage)
    {
        std::vector<TListedRow> lRows;
        for (const QJsonValue lRow : pPage[QStringLiteral("rows")].toArray())
            lRows.push_back(
                { lRow[QStringLiteral("id")].toInt(), lRow[QStringLiteral("serial")].toInteger(),
                    lRow[QStringLiteral("size")].toInteger() });
        return lRows;
    }

    static QByteArray RowQuery(int32_t pID, qint64 pSerial)
    {
        return "id=" + QByteArray::number(pID) + "&serial=" + QByteArray::number(pSerial);
    }

    std::unique_ptr<TBitmapService> FService;
    quint16 FPort = 0;
};

// Newest first, whatever the IDs; pages cut at both edges; the totals with every page.
TEST_F(TPageTest, ListsNewestFirstAndPagesAtTheEdges)
{
    Start();
    std::vector<int32_t> lStored;
    for (int lExtra = 0; lExtra < 5; ++lExtra)
        lStored.push_back(Upload(lExtra));
    const struct
    {
        QByteArray Query;
        std::vector<int> Ranks; // into the rows, newest first
    } lCases[] = {
        { "offset=0&limit=2", { 0, 1 } },
        { "offset=3&limit=2", { 3, 4 } },
        { "offset=4&limit=10", { 4 } },
        { "offset=5&limit=10", {} },
        { "offset=2147483647&limit=1000", {} },
        { "offset=0&limit=0", {} },
        { "", { 0, 1, 2, 3, 4 } },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Query.toStdString());
        const QJsonObject lPage = List(lCase.Query);
        EXPECT_EQ(lPage[QStringLiteral("total")].toInt(), 5);
        EXPECT_TRUE(lPage[QStringLiteral("active")].toBool());
        const std::vector<TListedRow> lRows = Rows(lPage);
        ASSERT_EQ(lRows.size(), lCase.Ranks.size());
        for (std::size_t lAt = 0; lAt < lRows.size(); ++lAt) {
            const int lStoredAt = 4 - lCase.Ranks[lAt];
            EXPECT_EQ(lRows[lAt].ID, lStored[lStoredAt]);
            EXPECT_EQ(lRows[lAt].Size, cPicture.size() + lStoredAt);
        }
    }
    const QJsonObject lFirst = List("offset=0&limit=1")[QStringLiteral("rows")][0].toObject();
    EXPECT_EQ(lFirst[QStringLiteral("type")].toString(), "PNG");
    EXPECT_EQ(lFirst[QStringLiteral("contentType")].toString(), "image/png");
    EXPECT_EQ(lFirst[QStringLiteral("file")].toString(), QStringLiteral("%1.png").arg(lStored[4]));
}

TEST_F(TPageTest, RefusesQueriesOutOfRange)
{
    Start();
    for (const QByteArray lQuery :
        { "limit=1001", "limit=-1", "offset=-1", "offset=x", "limit=1e3", "offset=2147483648" }) {
        SCOPED_TRACE(lQuery.toStdString());
        EXPECT_EQ(Call("GET", "/page/api/rows?" + lQuery).Status, 400);
    }
    for (const QByteArray lQuery : { "id=1", "serial=1", "id=-1&serial=1", "id=1&serial=0" }) {
        SCOPED_TRACE(lQuery.toStdString());
        EXPECT_EQ(Call("DELETE", "/page/api/row?" + lQuery).Status, 400);
        EXPECT_EQ(Call("GET", "/page/api/picture?" + lQuery).Status, 400);
    }
    EXPECT_EQ(Call("GET", "/page/api/copy?id=1&serial=1&as=png").Status, 400);
}

// A row is named by its ID and its serial: a wrong serial deletes nothing, a deleted row
// is gone for every route, and the count of changes moves so that pollers read again.
TEST_F(TPageTest, DeleteNamesTheRowByIdAndSerial)
{
    Start();
    const int32_t lKept = Upload(1);
    const int32_t lDeleted = Upload(2);
    const QJsonObject lBefore = List("offset=0&limit=10");
    const TListedRow lRow = Rows(lBefore).front();
    ASSERT_EQ(lRow.ID, lDeleted);

    EXPECT_EQ(Call("DELETE", "/page/api/row?" + RowQuery(lRow.ID, lRow.Serial + 100)).Status, 404);
    EXPECT_EQ(Call("DELETE", "/page/api/row?" + RowQuery(lKept, lRow.Serial)).Status, 404);
    EXPECT_EQ(List("limit=0")[QStringLiteral("total")].toInt(), 2);

    const THttpAnswer lDelete = Call("DELETE", "/page/api/row?" + RowQuery(lRow.ID, lRow.Serial));
    EXPECT_EQ(lDelete.Status, 204);
    EXPECT_EQ(Call("DELETE", "/page/api/row?" + RowQuery(lRow.ID, lRow.Serial)).Status, 404);
    for (const QByteArray &lTarget : { "/page/api/picture?" + RowQuery(lRow.ID, lRow.Serial),
             "/page/api/copy?as=base64&" + RowQuery(lRow.ID, lRow.Serial),
             "/bitmap/" + QByteArray::number(lRow.ID), "/base64/" + QByteArray::number(lRow.ID) }) {
        SCOPED_TRACE(lTarget.toStdString());
        EXPECT_EQ(Call("GET", lTarget).Status, lRow.ID == lKept ? 200 : 404);
    }
    const QJsonObject lAfter = List("offset=0&limit=10");
    EXPECT_EQ(lAfter[QStringLiteral("total")].toInt(), 1);
    EXPECT_GT(lAfter[QStringLiteral("changes")].toInteger(),
        lBefore[QStringLiteral("changes")].toInteger());
    ASSERT_EQ(Rows(lAfter).size(), 1u);
    EXPECT_EQ(Rows(lAfter).front().ID, lKept);
    EXPECT_EQ(Call("GET", "/bitmap/" + QByteArray::number(lKept)).Body, cPicture + "x");
}

// What a lookup moves (the window's current row) is no change of the rows: a poller
// reads the page again only when rows come or go.
TEST_F(TPageTest, ChangesCountRowsNotLookups)
{
    Start();
    const int32_t lID = Upload();
    const qint64 lChanges = List("limit=0")[QStringLiteral("changes")].toInteger();
    EXPECT_EQ(Call("GET", "/bitmap/" + QByteArray::number(lID)).Status, 200);
    EXPECT_EQ(List("limit=0")[QStringLiteral("changes")].toInteger(), lChanges);
    Upload();
    EXPECT_EQ(List("limit=0")[QStringLiteral("changes")].toInteger(), lChanges + 1);
}

// The page's calls come from the page: a page of another origin is refused, its
// preflight is not answered as --cors would answer it, and no answer under /page/ lets
// it read anything, while the API answers it as --cors says.
TEST_F(TPageTest, OtherOriginsAreRefusedWhateverCorsAllows)
{
    const QByteArray cForeign = "http://evil.example";
    for (const QStringList &lCors :
        { QStringList(), QStringList { "*" }, QStringList { cForeign } }) {
        SCOPED_TRACE(lCors.join(u' ').toStdString());
        Start(PageSettings(lCors));
        const int32_t lID = Upload();
        const TListedRow lRow = Rows(List("limit=1")).front();
        const QByteArray lRowQuery = RowQuery(lRow.ID, lRow.Serial);
        const struct
        {
            QByteArray Method;
            QByteArray Target;
        } lCalls[] = {
            { "GET", "/page/" },
            { "GET", "/page/page.js" },
            { "GET", "/page/api/rows" },
            { "GET", "/page/api/picture?" + lRowQuery },
            { "GET", "/page/api/copy?as=dataurl&" + lRowQuery },
            { "POST", "/page/api/paste" },
            { "DELETE", "/page/api/row?" + lRowQuery },
        };
        for (const auto &lCall : lCalls) {
            SCOPED_TRACE((lCall.Method + ' ' + lCall.Target).toStdString());
            const THttpAnswer lAnswer = Call(
                lCall.Method, lCall.Target, "data:,x", With(cCall, { { "Origin", cForeign } }));
            EXPECT_EQ(lAnswer.Status, 403);
            EXPECT_TRUE(lAnswer.Header("access-control-allow-origin").isEmpty());
            const THttpAnswer lPreflight = Call("OPTIONS", lCall.Target, QByteArray(),
                { { "Origin", cForeign }, { "Access-Control-Request-Method", lCall.Method },
                    { "Access-Control-Request-Headers", "x-requested-with" } });
            EXPECT_NE(lPreflight.Status / 100, 2);
            for (const auto &[lName, lValue] : lPreflight.Headers)
                EXPECT_FALSE(lName.startsWith("access-control-")) << lName.toStdString();
        }
        // The same calls without the page's header are refused too: a form of another
        // page can send a POST without a preflight, but not that header.
        EXPECT_EQ(Call("POST", "/page/api/paste", cPicture.toBase64(), {}).Status, 403);
        EXPECT_EQ(Call("DELETE", "/page/api/row?" + lRowQuery, {}, {}).Status, 403);
        EXPECT_EQ(Call("GET", "/page/api/rows", {}, {}).Status, 403);
        // The API stays as --cors makes it.
        const THttpAnswer lApi
            = Call("GET", "/base64/" + QByteArray::number(lID), {}, { { "Origin", cForeign } });
        EXPECT_EQ(lApi.Status, 200);
        EXPECT_EQ(!lApi.Header("access-control-allow-origin").isEmpty(), !lCors.isEmpty());
        // The page itself, from its own origin (as the Host header names it).
        EXPECT_EQ(
            Call("GET", "/page/api/rows", {}, With(cCall, { { "Origin", "http://127.0.0.1" } }))
                .Status,
            200);
        FService->Stop();
        FService.reset();
    }
}

// A name of another site pointed at this machine makes its pages the server's origin to a
// browser: the page answers only under an address, localhost and this machine's name (and
// the names it was told to listen on).
TEST_F(TPageTest, AnswersOnlyUnderItsOwnHostNames)
{
    Start();
    const struct
    {
        std::string Host;
        int Status;
    } lCases[] = {
        { "127.0.0.1", 200 },
        { "127.0.0.1:8080", 200 },
        { "[::1]:9000", 200 },
        { "localhost:9000", 200 },
        { "LOCALHOST", 200 },
        { "app.localhost", 200 },
        { QSysInfo::machineHostName().toStdString(), 200 },
        { "rebound.example:9000", 403 },
        { "localhost.example", 403 },
        { "127.0.0.1.example", 403 },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Host);
        const auto lReply = TRawHttpClient(FPort).Request(
            "GET /page/api/rows HTTP/1.1\r\nHost: " + lCase.Host
            + "\r\nX-Requested-With: Base64Bitmap\r\nOrigin: http://" + lCase.Host + "\r\n\r\n");
        ASSERT_TRUE(lReply);
        EXPECT_EQ(lReply->Status, lCase.Status) << lReply->Body;
    }
}

// Without --page nothing is there: every path under /page/ answers as any unknown path.
TEST_F(TPageTest, WithoutThePageEveryPathIsUnknown)
{
    TServiceSettings lSettings;
    lSettings.CorsOrigins = { "http://evil.example" };
    Start(lSettings);
    const int32_t lID = Upload();
    const THttpAnswer lUnknown
        = Call("GET", "/nothing/here", {}, { { "Origin", "http://evil.example" } });
    const QList<QByteArray> lTargets = { "/page", "/page/", "/page/index.html", "/page/page.js",
        "/page/texts.js", "/page/api/rows?offset=0&limit=10", "/page/api/paste",
        "/page/api/row?id=" + QByteArray::number(lID) + "&serial=1" };
    for (const QByteArray lMethod : { "GET", "POST", "DELETE", "OPTIONS" })
        for (const QByteArray &lTarget : lTargets) {
            SCOPED_TRACE((lMethod + ' ' + lTarget).toStdString());
            const THttpAnswer lAnswer
                = Call(lMethod, lTarget, {}, With(cCall, { { "Origin", "http://evil.example" } }));
            EXPECT_EQ(lAnswer.Status, 404);
            EXPECT_EQ(lAnswer.Body, lUnknown.Body);
            EXPECT_EQ(lAnswer.Header("access-control-allow-origin"),
                lUnknown.Header("access-control-allow-origin"));
        }
    EXPECT_EQ(Call("GET", "/bitmap/" + QByteArray::number(lID)).Body, cPicture);
}

// Pasted text becomes the row that the window stores from the same text.
TEST_F(TPageTest, PasteStoresWhatTheWindowStores)
{
    Start();
    const QByteArray lBase64 = cPicture.toBase64();
    const QByteArray lTexts[] = {
        "data:image/png;base64," + lBase64,
        "data:image/x-custom;base64," + lBase64,
        lBase64.left(20) + "\r\n" + lBase64.mid(20), // Base64 alone: the type is detected
        "data:,plain%20text",
    };
    for (const QByteArray &lText : lTexts) {
        SCOPED_TRACE(lText.toStdString());
        const THttpAnswer lAnswer = Call("POST", "/page/api/paste", lText);
        ASSERT_EQ(lAnswer.Status, 201) << lAnswer.Body.toStdString();
        const int32_t lPageID = QJsonDocument::fromJson(lAnswer.Body)[QStringLiteral("id")].toInt();
        const TListedRow lPageRow = Rows(List("limit=1")).front();
        ASSERT_EQ(lPageRow.ID, lPageID);

        TMemoryReservation lHold(&FService->Horse().Budget());
        const int32_t lWindowID = StorePastedText(FService->Store(), lText, lHold);
        const TListedRow lWindowRow = Rows(List("limit=1")).front();
        ASSERT_EQ(lWindowRow.ID, lWindowID);

        const auto lFromPage = FService->Store().Take(lPageRow.ID, lPageRow.Serial);
        const auto lFromWindow = FService->Store().Take(lWindowRow.ID, lWindowRow.Serial);
        ASSERT_TRUE(lFromPage && lFromWindow);
        EXPECT_EQ(lFromPage->Base64, lFromWindow->Base64);
        EXPECT_EQ(lFromPage->ContentType, lFromWindow->ContentType);
    }
    const THttpAnswer lBad = Call("POST", "/page/api/paste", "not base64!");
    EXPECT_EQ(lBad.Status, 400);
    EXPECT_TRUE(lBad.Body.contains("neither a data URL nor valid Base64"))
        << lBad.Body.toStdString();
    EXPECT_EQ(List("limit=0")[QStringLiteral("total")].toInt(), 8);
}

// Pasted text is held in the memory budget as the window holds it: a text whose picture
// cannot fit is refused before it is decoded, and nothing is stored.
TEST_F(TPageTest, PasteBeyondTheBudgetIsRefused)
{
    TServiceSettings lSettings = PageSettings();
    lSettings.MemoryLimit = 1024 * 1024;
    Start(lSettings);
    const QByteArray lText = QByteArray(600 * 1024, 'A');
    const THttpAnswer lAnswer = Call("POST", "/page/api/paste", lText);
    EXPECT_EQ(lAnswer.Status, 500);
    EXPECT_TRUE(lAnswer.Body.startsWith("Not enough memory for this request"))
        << lAnswer.Body.toStdString();
    EXPECT_EQ(List("limit=0")[QStringLiteral("total")].toInt(), 0);
}

// Copy gives the window's texts of the row, the picture its bytes.
TEST_F(TPageTest, CopyAndPictureGiveTheRow)
{
    Start();
    const int32_t lID = Upload();
    const TListedRow lRow = Rows(List("limit=1")).front();
    for (const TCopyAs lKind : cCopyAsKinds) {
        SCOPED_TRACE(CopyAsKey(lKind).toStdString());
        const THttpAnswer lAnswer = Call("GET",
            "/page/api/copy?as=" + CopyAsKey(lKind).toLatin1() + '&' + RowQuery(lID, lRow.Serial));
        EXPECT_EQ(lAnswer.Status, 200);
        EXPECT_EQ(
            lAnswer.Body, CopyAsText(lKind, QStringLiteral("image/png"), cPicture.toBase64(), lID));
    }
    const THttpAnswer lPicture = Call("GET", "/page/api/picture?" + RowQuery(lID, lRow.Serial));
    EXPECT_EQ(lPicture.Status, 200);
    EXPECT_EQ(lPicture.Body, cPicture);
    EXPECT_EQ(lPicture.Header("content-type"), "image/png");
    EXPECT_TRUE(lPicture.Header("content-security-policy").contains("sandbox"));
    EXPECT_TRUE(lPicture.Header("content-disposition").contains(QByteArray::number(lID) + ".png"));
}

// With the page on, an upload opened by itself runs nothing in the page's origin (it could
// call the page's routes from there); without it, GET /bitmap answers as before.
TEST_F(TPageTest, UploadsOpenedByThemselvesRunNothing)
{
    for (const bool lPage : { true, false }) {
        SCOPED_TRACE(lPage ? "page" : "no page");
        TServiceSettings lSettings;
        lSettings.Page = lPage;
        Start(lSettings);
        const THttpAnswer lUpload = Call(
            "POST", "/bitmap/", "<script>alert(1)</script>", { { "Content-Type", "text/html" } });
        ASSERT_EQ(lUpload.Status, 201);
        const THttpAnswer lAnswer = Call("GET", "/bitmap/" + lUpload.Body, {}, {});
        EXPECT_EQ(lAnswer.Status, 200);
        EXPECT_EQ(lAnswer.Body, "<script>alert(1)</script>");
        EXPECT_EQ(lAnswer.Header("content-security-policy").contains("sandbox"), lPage);
        EXPECT_EQ(lAnswer.Headers.count("content-security-policy"), lPage ? 1u : 0u);
        FService->Stop();
        FService.reset();
    }
}

// The page's own files: each with its type, a policy that lets nothing in from elsewhere,
// and the window's texts in the module that carries them.
TEST_F(TPageTest, ServesItsFilesUnderItsPolicy)
{
    Start();
    const struct
    {
        QByteArray Target;
        QByteArray Type;
        QByteArray Holds;
    } lFiles[] = {
        { "/page/", "text/html", "<script type=\"module\" src=\"/page/page.js\">" },
        { "/page", "text/html", "<script type=\"module\" src=\"/page/page.js\">" },
        { "/page/page.js", "text/javascript", "import" },
        { "/page/api.js", "text/javascript", "X-Requested-With" },
        { "/page/page.css", "text/css", "body" },
        { "/page/texts.js", "text/javascript", "\"Copy as HTML <img> tag\"" },
        { "/page/texts.js", "text/javascript", "\"Delete record?\"" },
        { "/page/texts.js", "text/javascript", "\"CONTENT TYPE\"" },
    };
    for (const auto &lFile : lFiles) {
        SCOPED_TRACE(lFile.Target.toStdString());
        const THttpAnswer lAnswer = Call("GET", lFile.Target, {}, {});
        EXPECT_EQ(lAnswer.Status, 200);
        EXPECT_TRUE(lAnswer.Header("content-type").startsWith(lFile.Type));
        EXPECT_TRUE(lAnswer.Body.contains(lFile.Holds));
        const QByteArray lPolicy = lAnswer.Header("content-security-policy");
        EXPECT_TRUE(lPolicy.startsWith("default-src 'none';")) << lPolicy.toStdString();
        EXPECT_TRUE(lPolicy.contains("frame-ancestors 'none'"));
        EXPECT_FALSE(lPolicy.contains("unsafe"));
        EXPECT_FALSE(lPolicy.contains("*"));
        EXPECT_EQ(lAnswer.Header("x-content-type-options"), "nosniff");
    }
    EXPECT_EQ(Call("GET", "/page/nothing.js", {}, {}).Status, 404);
    EXPECT_EQ(Call("GET", "/page/..%2fCMakeLists.txt", {}, {}).Status, 404);
}

} // namespace
