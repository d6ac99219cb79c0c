// The memo against a read-only QPlainTextEdit that wraps anywhere, with the same
// font, width and text: each row of the table is a sequence of keys and mouse
// actions given to both; afterwards the caret and the selection must be the same.
// The texts are short enough for QPlainTextEdit: a few hundred characters with
// a line feed or two.
#include "Memo.h"

#include <memory>
#include <random>
#include <vector>

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// Selects the text a test case runs on. The Base64 text has no blanks, so its wraps fall inside
// long runs of characters, while the prose puts words, blanks and punctuation at them.
enum class TText { txBase64, txProse };

// Base64 of random bytes, with an empty line in it.
QString Base64Text()
{
    // 420 bytes are 140 groups of three, which encode to 560 characters without padding. The two
    // line feeds bring the text to 562. The bytes may start uninitialized because the loop below
    // overwrites each one.
    QByteArray lBytes(420, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run and platform, since the standard defines the
    // output of mt19937. A failing row can therefore be repeated with the same text.
    std::mt19937 lRandom(7);
    for (char &lByte : lBytes)
        lByte = char(lRandom());
    QString lText = QString::fromLatin1(lBytes.toBase64());
    // The line feeds land at indices 170 and 171, so the first paragraph is 0 to 169, the empty
    // one starts at 171 and the last one at 172.
    lText.insert(170, QStringLiteral("\n\n"));
    return lText;
}

// Words, blanks and punctuation, so that words and blanks at the wraps count.
QString ProseText()
{
    // The only line feed is at index 233: the first sentence has 125 characters, then come a blank
    // and 107 more. The second paragraph thus starts at 234. Rows rely on such places, so an edit
    // here can move a click onto another kind of character.
    return QStringLiteral(
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit; sed do eiusmod tempor "
        "(incididunt) ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud "
        "exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat.\n"
        "Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat "
        "nulla pariatur -- excepteur sint occaecat cupidatat non proident, sunt in culpa qui "
        "officia deserunt mollit anim id est laborum.   Sed ut perspiciatis, unde omnis iste "
        "natus error sit voluptatem accusantium doloremque laudantium, totam rem aperiam.");
}

// One action: a key, or the mouse at the place where character At is drawn
// (a little right of its left edge), or at a place of its own.
struct TStep
{
    enum TKind {
        skKey,
        skClick,
        skShiftClick,
        skDoubleClick, // with To, the button held after the double-click and moved to To
        skTripleClick, // with To, the button held on the third click and moved to To
        skDrag, // press at At, move to To, release there
        skRightOfLine, // a click right of the end of the line of At
        skBelowText, // a click below the last line, the view scrolled to the end
        skHoldBelow, // press at At, then the mouse held still below the box
    };
    // Run reads Key and Modifiers for skKey only, and At and To for mouse kinds only. The defaults
    // leave the unused ones at zero.
    TKind Kind = skKey;
    int Key = 0;
    Qt::KeyboardModifiers Modifiers {};
    int At = 0;
    // For double and triple clicks, 0 means that the mouse does not move, so a drag to character 0
    // cannot be written with those kinds. For skDrag, 0 is an ordinary target.
    int To = 0;
};

TStep Key(int pKey, Qt::KeyboardModifiers pModifiers = {})
{
    return { TStep::skKey, pKey, pModifiers, 0, 0 };
}
TStep Mouse(TStep::TKind pKind, int pAt, int pTo = 0)
{
    return { pKind, 0, {}, pAt, pTo };
}
const Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// Name becomes the end of the test name, so it must be unique among the rows and hold only
// letters, digits and underscores, as GoogleTest requires.
struct TRow
{
    const char *Name;
    std::vector<TStep> Steps;
};

// Rows run on both texts. Character indices are inside both texts.
const std::vector<TRow> &Rows()
{
    // Indices are picked to work in both texts. For example, 26 is the comma after "amet" in the
    // prose, and a drag from 240 to 75 crosses the line feed at 233 there as well as those at 170
    // and 171 in the Base64 text. The table is built on the first call and then stays in place, so
    // references to its rows remain valid.
    static const std::vector<TRow> kRows = {
        { "ArrowsAndShiftArrows",
            { Key(Qt::Key_Right), Key(Qt::Key_Right), Key(Qt::Key_Right, kShift),
                Key(Qt::Key_Right, kShift), Key(Qt::Key_Left), Key(Qt::Key_Left, kShift) } },
        { "EndTwiceThenHome", { Key(Qt::Key_End), Key(Qt::Key_End), Key(Qt::Key_Home) } },
        { "ShiftEndTwiceThenShiftHome",
            { Key(Qt::Key_Right), Key(Qt::Key_End, kShift), Key(Qt::Key_End, kShift),
                Key(Qt::Key_Home, kShift) } },
        { "DownKeepsTheColumn",
            { Key(Qt::Key_End), Key(Qt::Key_Left), Key(Qt::Key_Down), Key(Qt::Key_Down),
                Key(Qt::Key_Down), Key(Qt::Key_Down), Key(Qt::Key_Up) } },
        { "ShiftDownAndUp",
            { Mouse(TStep::skClick, 20), Key(Qt::Key_Down, kShift), Key(Qt::Key_Down, kShift),
                Key(Qt::Key_Up, kShift) } },
        { "UpOnTheFirstLineStays", { Mouse(TStep::skClick, 10), Key(Qt::Key_Up) } },
        { "ShiftUpOnTheFirstLineSelectsToTheStart",
            { Mouse(TStep::skClick, 10), Key(Qt::Key_Up, kShift) } },
        { "DownOnTheLastLineStays",
            { Key(Qt::Key_End, kCtrl), Key(Qt::Key_Left), Key(Qt::Key_Left), Key(Qt::Key_Down) } },
        { "ShiftDownOnTheLastLineSelectsToTheEnd",
            { Key(Qt::Key_End, kCtrl), Key(Qt::Key_Left), Key(Qt::Key_Left),
                Key(Qt::Key_Down, kShift) } },
        { "CtrlRightAndLeft",
            { Key(Qt::Key_Right, kCtrl), Key(Qt::Key_Right, kCtrl), Key(Qt::Key_Right, kCtrl),
                Key(Qt::Key_Right, kCtrl), Key(Qt::Key_Left, kCtrl) } },
        { "CtrlShiftRightAndLeft",
            { Mouse(TStep::skClick, 30), Key(Qt::Key_Right, kCtrlShift),
                Key(Qt::Key_Right, kCtrlShift), Key(Qt::Key_Left, kCtrlShift),
                Key(Qt::Key_Left, kCtrlShift), Key(Qt::Key_Left, kCtrlShift),
                Key(Qt::Key_Left, kCtrlShift) } },
        { "CtrlRightOverALineFeed",
            { Mouse(TStep::skClick, 150), Key(Qt::Key_Right, kCtrl), Key(Qt::Key_Right, kCtrl),
                Key(Qt::Key_Right, kCtrl), Key(Qt::Key_Right, kCtrl), Key(Qt::Key_Right, kCtrl),
                Key(Qt::Key_Right, kCtrl), Key(Qt::Key_Right, kCtrl) } },
        { "CtrlLeftOverALineFeed",
            { Mouse(TStep::skClick, 260), Key(Qt::Key_Left, kCtrl), Key(Qt::Key_Left, kCtrl),
                Key(Qt::Key_Left, kCtrl), Key(Qt::Key_Left, kCtrl), Key(Qt::Key_Left, kCtrl),
                Key(Qt::Key_Left, kCtrl), Key(Qt::Key_Left, kCtrl), Key(Qt::Key_Left, kCtrl) } },
        { "CtrlEndCtrlHome",
            { Key(Qt::Key_End, kCtrl), Key(Qt::Key_Home, kCtrlShift), Key(Qt::Key_End, kCtrl),
                Key(Qt::Key_Up), Key(Qt::Key_Up), Key(Qt::Key_Up) } },
        { "PageDownAndUp",
            { Key(Qt::Key_Right), Key(Qt::Key_Right), Key(Qt::Key_PageDown), Key(Qt::Key_PageDown),
                Key(Qt::Key_PageUp), Key(Qt::Key_PageUp) } },
        { "ShiftPageDown", { Key(Qt::Key_Right), Key(Qt::Key_PageDown, kShift) } },
        { "SpacePagesTheViewOnly",
            { Key(Qt::Key_Space), Key(Qt::Key_Space), Key(Qt::Key_Space, kShift) } },
        { "SelectAll", { Mouse(TStep::skClick, 40), Key(Qt::Key_A, kCtrl) } },
        { "ClickThenShiftClick",
            { Mouse(TStep::skClick, 50), Mouse(TStep::skShiftClick, 230),
                Mouse(TStep::skShiftClick, 12) } },
        { "ClickThenDown", { Mouse(TStep::skClick, 65), Key(Qt::Key_Down), Key(Qt::Key_Down) } },
        { "DoubleClickSelectsAWord", { Mouse(TStep::skDoubleClick, 60) } },
        { "DoubleClickOnPunctuation", { Mouse(TStep::skDoubleClick, 26) } },
        { "TripleClickSelectsTheParagraph", { Mouse(TStep::skTripleClick, 30) } },
        { "TripleClickOnTheLastParagraph", { Mouse(TStep::skTripleClick, 300) } },
        { "Drag", { Mouse(TStep::skDrag, 20, 150) } },
        { "DragBackwards", { Mouse(TStep::skDrag, 240, 75) } },
        { "DoubleClickThenDragByWords", { Mouse(TStep::skDoubleClick, 40, 110) } },
        { "DoubleClickThenDragBackByWords", { Mouse(TStep::skDoubleClick, 140, 12) } },
        { "TripleClickThenDragByParagraphs", { Mouse(TStep::skTripleClick, 30, 260) } },
        { "TripleClickThenDragBackByParagraphs", { Mouse(TStep::skTripleClick, 300, 100) } },
        { "ShiftClickAfterADoubleClick",
            { Mouse(TStep::skDoubleClick, 40), Mouse(TStep::skShiftClick, 120) } },
        { "ClickRightOfAWrappedLine", { Mouse(TStep::skRightOfLine, 5) } },
        { "ClickBelowTheText", { Mouse(TStep::skBelowText, 0) } },
        { "HoldingTheMouseBelowScrollsOn", { Mouse(TStep::skHoldBelow, 15) } },
    };
    return kRows;
}

// The parameter is the text and an index into Rows(). SetUp puts the memo and its peer side by
// side in one window with equal boxes, and Run plays one step on both. Mouse places are worked out
// from the peer alone, so a memo that draws its characters elsewhere shows up as a different
// caret.
class TMemoVersusPlainTextEdit : public ::testing::TestWithParam<std::tuple<TText, size_t>>
{
protected:
    void SetUp() override
    {
        // A skip here also keeps the test body from running, so the body can rely on FMemo and
        // FPeer being set.
        if (QFontDatabase::families().isEmpty())
            GTEST_SKIP() << "the platform has no fonts (Qt's offscreen platform on Windows): "
                            "every glyph is the same box, so lines break and scroll unlike text";
        FText = std::get<0>(GetParam()) == TText::txBase64 ? Base64Text() : ProseText();
        FWindow = std::make_unique<QWidget>();
        FWindow->resize(830, 160);
        FMemo = new TMemo(FWindow.get());
        // Both boxes are 405 by 145, which is the basis for equal wrapping and for using the same
        // viewport coordinates in both. Change the two geometries together.
        FMemo->setGeometry(5, 5, 405, 145);
        FPeer = new QPlainTextEdit(FWindow.get());
        FPeer->setGeometry(420, 5, 405, 145);
        // The memo lays its lines out without kerning or shaping; the peer gets
        // that font too, so that both place the characters alike.
        QFont lFont = FMemo->font();
        lFont.setKerning(false);
        // The flag is added to the strategy the font already has, so its other preferences
        // survive. The cast is needed because combining the enumerators yields an integer.
        lFont.setStyleStrategy(
            QFont::StyleStrategy(lFont.styleStrategy() | QFont::PreferNoShaping));
        FPeer->setFont(lFont);
        FPeer->setReadOnly(true);
        // setReadOnly sets interaction flags of its own, so these come after it. Without the
        // keyboard flag the peer would not follow the caret keys that the rows send.
        FPeer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        FPeer->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // The default mode prefers to break at word boundaries, which would give the prose other
        // line starts than the memo has.
        FPeer->setWordWrapMode(QTextOption::WrapAnywhere);
        // A scroll bar that came and went with the length of the text would change the width the
        // peer wraps at.
        FPeer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        FPeer->setPlainText(FText);
        FMemo->SetText(FText);
        FWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FWindow.get()));
        // Equal outer boxes do not ensure equal viewports, because frames and scroll bars take
        // their share. With different viewports the lines would break differently and each later
        // comparison would mean little, so the test stops here.
        ASSERT_EQ(FMemo->viewport()->size(), FPeer->viewport()->size());
    }

    // Where character pAt is drawn in the peer, which both are then given.
    QPoint At(int pAt) const
    {
        // This cursor is separate from the one the peer shows, so asking for a place moves neither
        // the caret nor the selection.
        QTextCursor lCursor(FPeer->document());
        lCursor.setPosition(pAt);
        const QRect lRect = FPeer->cursorRect(lCursor);
        // Two pixels to the right keep the point off the border with the previous character, and
        // the vertical center keeps it off the neighboring lines. The result is in viewport
        // coordinates and depends on how far the peer is scrolled at that moment.
        return QPoint(lRect.left() + 2, lRect.center().y());
    }

    // Runs the action on the memo first and then on the peer. Callers work out their places before
    // the call, because the action may scroll the peer and At would then give another point for
    // the same character.
    void ForBoth(const std::function<void(QWidget *)> &pAction)
    {
        pAction(FMemo->viewport());
        pAction(FPeer->viewport());
    }

    static void Move(QWidget *pViewport, const QPoint &pTo)
    {
        // The real pointer is moved as well as the event sent, because QPlainTextEdit reads the
        // pointer position when its timer scrolls during a held selection. After ForBoth the
        // pointer rests at the place in the peer, which comes second.
        QCursor::setPos(pViewport->mapToGlobal(pTo));
        // A move is not caused by a button, hence NoButton, but it reports the left one as held.
        // Without that it would be plain hovering and would not extend the selection.
        QMouseEvent lMove(QEvent::MouseMove, pTo, pViewport->mapToGlobal(pTo), Qt::NoButton,
            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pViewport, &lMove);
    }

    void Run(const TStep &pStep)
    {
        switch (pStep.Kind) {
        case TStep::skKey:
            // Keys go to the widgets themselves, while mouse events go to the viewports, where a
            // scroll area receives them.
            QTest::keyClick(FMemo, Qt::Key(pStep.Key), pStep.Modifiers);
            QTest::keyClick(FPeer, Qt::Key(pStep.Key), pStep.Modifiers);
            break;
        case TStep::skClick:
        case TStep::skShiftClick: {
            const QPoint lAt = At(pStep.At);
            const Qt::KeyboardModifiers lModifiers
                = pStep.Kind == TStep::skShiftClick ? kShift : Qt::KeyboardModifiers();
            ForBoth([&](QWidget *pViewport) {
                QTest::mouseClick(pViewport, Qt::LeftButton, lModifiers, lAt);
            });
            break;
        }
        case TStep::skDoubleClick:
        case TStep::skTripleClick: {
            const QPoint lAt = At(pStep.At);
            // Without a target the release happens at the place of the click, and the comparison
            // below then leaves out the move.
            const QPoint lTo = pStep.To != 0 ? At(pStep.To) : lAt;
            ForBoth([&](QWidget *pViewport) {
                QTest::mousePress(pViewport, Qt::LeftButton, {}, lAt);
                QTest::mouseRelease(pViewport, Qt::LeftButton, {}, lAt);
                // The double-click event stands in for the second press, so the button counts as
                // down after it. A triple click therefore runs press, release, double-click,
                // release, press, and the one release at the end closes either kind.
                QMouseEvent lDouble(QEvent::MouseButtonDblClick, lAt, pViewport->mapToGlobal(lAt),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(pViewport, &lDouble);
                if (pStep.Kind == TStep::skTripleClick) {
                    QTest::mouseRelease(pViewport, Qt::LeftButton, {}, lAt);
                    // QPlainTextEdit takes a press as the third click only if it comes soon after
                    // the double-click and near it, so nothing may wait between these events.
                    QTest::mousePress(pViewport, Qt::LeftButton, {}, lAt);
                }
                if (lTo != lAt)
                    Move(pViewport, lTo);
                QTest::mouseRelease(pViewport, Qt::LeftButton, {}, lTo);
            });
            break;
        }
        case TStep::skDrag: {
            const QPoint lFrom = At(pStep.At);
            const QPoint lTo = At(pStep.To);
            ForBoth([&](QWidget *pViewport) {
                QTest::mousePress(pViewport, Qt::LeftButton, {}, lFrom);
                Move(pViewport, lTo);
                QTest::mouseRelease(pViewport, Qt::LeftButton, {}, lTo);
            });
            break;
        }
        case TStep::skRightOfLine: {
            // The line comes from the character, but x is three pixels inside the right edge, so
            // the point lies beyond the characters of a line that ends short of it.
            const QPoint lAt(FPeer->viewport()->width() - 3, At(pStep.At).y());
            ForBoth(
                [&](QWidget *pViewport) { QTest::mouseClick(pViewport, Qt::LeftButton, {}, lAt); });
            break;
        }
        case TStep::skBelowText: {
            // Each view goes to its own maximum, so a difference in their scroll ranges is not
            // hidden here and shows in the comparison after the step.
            FMemo->verticalScrollBar()->setValue(FMemo->verticalScrollBar()->maximum());
            FPeer->verticalScrollBar()->setValue(FPeer->verticalScrollBar()->maximum());
            const QPoint lAt(60, FPeer->viewport()->height() - 2);
            ForBoth(
                [&](QWidget *pViewport) { QTest::mouseClick(pViewport, Qt::LeftButton, {}, lAt); });
            break;
        }
        case TStep::skHoldBelow: {
            const QPoint lFrom = At(pStep.At);
            // Twelve pixels under the viewport is outside the text area, which is what makes a
            // held selection scroll.
            const QPoint lBelow(90, FPeer->viewport()->height() + 12);
            ForBoth([&](QWidget *pViewport) {
                QTest::mousePress(pViewport, Qt::LeftButton, {}, lFrom);
                Move(pViewport, lBelow);
            });
            // No more events: the views scroll on by themselves to the end.
            const auto AtEnd = [](QAbstractScrollArea *pArea) {
                return pArea->verticalScrollBar()->value() == pArea->verticalScrollBar()->maximum();
            };
            // Both views must be at the end at the same moment. The ten seconds are only a limit,
            // as the wait ends as soon as the condition holds.
            EXPECT_TRUE(QTest::qWaitFor([&] { return AtEnd(FMemo) && AtEnd(FPeer); }, 10000));
            // A scroll bar at its maximum does not show that the caret has settled too, so both
            // get a little more time before the release ends the selection.
            QTest::qWait(300);
            ForBoth([&](QWidget *pViewport) {
                QTest::mouseRelease(pViewport, Qt::LeftButton, {}, lBelow);
            });
            // If the text fitted the view, both value and maximum would be 0 and the wait above
            // would succeed at once without any scrolling. This check rules that out.
            EXPECT_GT(FMemo->verticalScrollBar()->maximum(), 0);
            break;
        }
        }
    }

    QString FText;
    std::unique_ptr<QWidget> FWindow;
    TMemo *FMemo = nullptr;
    QPlainTextEdit *FPeer = nullptr;
};

TEST_P(TMemoVersusPlainTextEdit, SameCaretAndSelection)
{
    const TRow &lRow = Rows()[std::get<1>(GetParam())];
    int lStep = 0;
    for (const TStep &lAction : lRow.Steps) {
        Run(lAction);
        ++lStep;
        const QTextCursor lPeer = FPeer->textCursor();
        // The memo reports the two ends of the selection, and the anchor is the end where the
        // caret is not. After a click at 50 and a shift-click at 12 the selection is 12 to 50 with
        // the caret at 12, so the anchor is 50. With nothing selected both ends equal the caret,
        // and either gives the right answer.
        const qsizetype lAnchor = FMemo->CaretPosition() == FMemo->SelectionStart()
            ? FMemo->SelectionEnd()
            : FMemo->SelectionStart();
        EXPECT_EQ(FMemo->CaretPosition(), lPeer.position()) << "after step " << lStep;
        EXPECT_EQ(lAnchor, lPeer.anchor()) << "after step " << lStep;
        // The view too: the same lines in view give the same places to the mouse.
        EXPECT_EQ(FMemo->verticalScrollBar()->value(), FPeer->verticalScrollBar()->value())
            << "after step " << lStep;
        // Once caret or anchor differ, later steps would start from different states and only add
        // follow-on failures. A difference in scrolling alone is reported but does not end the
        // row.
        if (FMemo->CaretPosition() != lPeer.position() || lAnchor != lPeer.anchor())
            break;
    }
}

// Combine pairs each text with each row, and the end of Range is exclusive, so a row added to the
// table is run without a change here. The start is a size_t to match the type in the parameter
// tuple.
INSTANTIATE_TEST_SUITE_P(Rows, TMemoVersusPlainTextEdit,
    ::testing::Combine(::testing::Values(TText::txBase64, TText::txProse),
        ::testing::Range(size_t(0), Rows().size())),
    [](const ::testing::TestParamInfo<std::tuple<TText, size_t>> &pInfo) {
        // Gives names such as Base64_Drag and Prose_Drag, so a single row can be picked with a
        // test filter.
        return std::string(std::get<0>(pInfo.param) == TText::txBase64 ? "Base64_" : "Prose_")
            + Rows()[std::get<1>(pInfo.param)].Name;
    });

// The line starts are those of a text layout wrapping anywhere at the memo's
// width, in the font the memo lays its lines out in, at any width.
TEST(TMemoWrapTest, BreaksWhereATextLayoutWrappingAnywhereDoes)
{
    TMemo lMemo;
    const QString lText = ProseText() + QLatin1Char('\n') + Base64Text();
    QFont lFont = lMemo.font();
    lFont.setKerning(false);
    lFont.setStyleStrategy(QFont::StyleStrategy(lFont.styleStrategy() | QFont::PreferNoShaping));
    // The widths run 40, 77, 114 and so on up to 595, from a few characters to a line to many.
    for (int lWidth = 40; lWidth <= 600; lWidth += 37) {
        lMemo.resize(lWidth, 145);
        lMemo.SetText(lText);
        std::vector<qsizetype> lExpected;
        qsizetype lParagraph = 0;
        // The split keeps empty parts, so the empty paragraph of the Base64 text is laid out too.
        // A layout of an empty string still yields one line, so a blank line counts as one
        // expected start.
        for (const QString &lLine : lText.split(QLatin1Char('\n'))) {
            QTextLayout lLayout(lLine, lFont);
            QTextOption lOption;
            lOption.setWrapMode(QTextOption::WrapAnywhere);
            lLayout.setTextOption(lOption);
            lLayout.beginLayout();
            for (QTextLine lBreak = lLayout.createLine(); lBreak.isValid();
                 lBreak = lLayout.createLine()) {
                // The width has to be set before the next createLine, because it decides how much
                // text this line takes and so where the next one begins. It is the memo's own
                // wrapping width, not lWidth, so the test compares the breaks and not the space
                // left for the text.
                lBreak.setLineWidth(lMemo.Wrapping().Width);
                lExpected.push_back(lParagraph + lBreak.textStart());
            }
            lLayout.endLayout();
            // The one added is the line feed that split removed. After the first prose paragraph
            // of 233 characters the next one starts at 234, which turns starts within a paragraph
            // into positions in the whole text.
            lParagraph += lLine.size() + 1;
        }
        std::vector<qsizetype> lStarts;
        for (qsizetype lLine = 0; lLine < lMemo.LineCount(); ++lLine)
            lStarts.push_back(lMemo.LineStart(lLine));
        // Comparing the whole lists also catches a missing or an extra line, not only a shifted
        // one.
        EXPECT_EQ(lStarts, lExpected) << "width " << lWidth;
    }
}

// The caret blinks while the memo has the focus, and is not drawn without it.
TEST(TMemoCaretTest, BlinksWithTheFocusOnly)
{
    // This is the time of one full cycle, shown and hidden, in milliseconds, and a platform can
    // turn blinking off through it.
    const int lFlashTime = QGuiApplication::styleHints()->cursorFlashTime();
    if (lFlashTime < 2)
        GTEST_SKIP() << "the platform does not blink carets";
    TMemo lMemo;
    lMemo.resize(200, 100);
    lMemo.SetText(QStringLiteral("caret"));
    lMemo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lMemo));
    // A widget has the focus only while its window is active, so the window is activated first,
    // and the wait covers the time the window system takes.
    lMemo.activateWindow();
    lMemo.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lMemo.hasFocus(); }));
    // The selection is empty, so no highlight is drawn and the caret is what changes between the
    // pictures.
    lMemo.SetSelection(2, 2);
    const auto Shown = [&] {
        return lMemo.viewport()->grab().toImage();
    };
    // Taken right after the caret was placed, this picture has to show it. The last check of the
    // test depends on that, since it compares a memo without a caret with this one.
    const QImage lOn = Shown();
    // Three full cycles leave room for late timers. The picture must first change and then return
    // to the very same image, which shows that the caret comes back and does not merely vanish.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Shown() != lOn; }, 3 * lFlashTime));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Shown() == lOn; }, 3 * lFlashTime));
    lMemo.clearFocus();
    // Grabbed right after the focus is gone, so the caret has to be hidden by then and not only at
    // the next blink.
    const QImage lWithoutFocus = Shown();
    QTest::qWait(lFlashTime);
    EXPECT_EQ(Shown(), lWithoutFocus);
    // Without this, a caret that stopped blinking but stayed drawn would pass the check above.
    EXPECT_NE(lWithoutFocus, lOn);
}

} // namespace
