/*
 * Drives the spin control through clicks, key presses and typed text, and checks that its number
 * and the text in its edit box agree. The fixture attaches the control to a bare edit box with the
 * range -9999 to 9999, while the first test uses the controls of the real window. Text in the box
 * is only a proposal: Position() reads it without changing it, and AcceptTypedText() writes the
 * resulting value back in grouped form. The expected texts depend on the default locale, which the
 * whole process shares.
 */
#include "UpDown.h"
#include "BusyCursor.h"
#include "FakeDialogs.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A spin control as the window has it: an edit box with the buttons attached.
class SpinControl : public testing::Test {
protected:
    SpinControl()
    {
        upDown.SetAssociate(&edit);
        upDown.SetRange(-9999, 9999);
    }

    // Selecting first makes the first key replace the old content. The text arrives as key events,
    // as from a keyboard, whereas setText() would put it in at once.
    void Type(const QString &text)
    {
        edit.selectAll();
        QTest::keyClicks(&edit, text);
    }

    // Built first and destroyed last: the edit box and the control are members as well as children
    // of this widget, so they must leave it before it would delete them itself.
    QWidget parent;
    QLineEdit edit { &parent };
    UpDown upDown { &parent };
};

TEST_F(SpinControl, ThousandClicksFromZeroShowAGroupedThousand)
{
    FakeDialogs services { BusyCursorShown };
    TFormMain window(services);
    for (int i = 0; i < 1000; ++i)
        window.ui.UpDownIdo->UpButton()->click();
    EXPECT_EQ(window.ui.EditIdo->text(), "1,000");
    EXPECT_EQ(window.Shift(orvella::ShiftAxis::North), 1000);
    EXPECT_EQ(window.ui.EditKdo->text(), "0");
}

TEST_F(SpinControl, NeverStepsPastEitherEnd)
{
    struct Case {
        int start;
        Qt::Key key;
        int expected;
    };
    // Two key presses follow each start, so 9998 reaches 9999 on the first and must stay there on
    // the second, while 0 goes to -2 and shows that both presses count.
    const Case cases[] = { { 9999, Qt::Key_Up, 9999 }, { 9998, Qt::Key_Up, 9999 }, { -9999, Qt::Key_Down, -9999 },
        { -9998, Qt::Key_Down, -9999 }, { 0, Qt::Key_Down, -2 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        upDown.SetPosition(c.start);
        QTest::keyClick(&edit, c.key);
        QTest::keyClick(&edit, c.key);
        EXPECT_EQ(upDown.Position(), c.expected);
    }
    upDown.SetPosition(9999);
    upDown.UpButton()->click();
    EXPECT_EQ(edit.text(), "9,999");
    upDown.SetPosition(-9999);
    upDown.DownButton()->click();
    EXPECT_EQ(edit.text(), "-9,999");
}

TEST_F(SpinControl, ValueSetByACommandIsHeldWithinRangeAndReplacesTypedText)
{
    struct Case {
        int given;
        int held;
        const char *shown;
    };
    const Case cases[] = { { 12, 12, "12" }, { -125, -125, "-125" }, { 9999, 9999, "9,999" }, { 10000, 9999, "9,999" },
        { 32767, 9999, "9,999" }, { -31073, -9999, "-9,999" }, { -32768, -9999, "-9,999" } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        Type("typed");
        upDown.SetPosition(c.given);
        EXPECT_EQ(edit.text(), c.shown);
        EXPECT_EQ(upDown.Position(), c.held);
    }
}

TEST_F(SpinControl, TypedNumberThenUpArrowStepsFromIt)
{
    Type("12");
    QTest::keyClick(&edit, Qt::Key_Up);
    EXPECT_EQ(edit.text(), "13");
    Type("12");
    upDown.DownButton()->click();
    EXPECT_EQ(edit.text(), "11");
}

TEST_F(SpinControl, TypingIsNotCheckedUntilTheValueIsTaken)
{
    upDown.SetPosition(7);
    Type("a1b");
    EXPECT_EQ(edit.text(), "a1b");
    EXPECT_EQ(upDown.Position(), 7);
    EXPECT_EQ(edit.text(), "a1b"); // reading the value leaves the box as it is
    upDown.AcceptTypedText();
    EXPECT_EQ(edit.text(), "7");
}

TEST_F(SpinControl, TypedWholeNumberBecomesTheValueHeldWithinRange)
{
    struct Case {
        const char *typed;
        int value;
        const char *shownAfter;
    };
    // The last value is 7: text that is no whole number gives it back.
    const Case cases[] = {
        { "12", 12, "12" },
        { " +12 ", 12, "12" },
        { "1,000", 1000, "1,000" },
        { "1000", 1000, "1,000" },
        { "-9,999", -9999, "-9,999" },
        { "9999", 9999, "9,999" },
        { "-0", 0, "0" },
        { "10000", 9999, "9,999" },
        { "12000", 9999, "9,999" },
        { "-10,000", -9999, "-9,999" },
        { "2147483648", 9999, "9,999" },
        { "99999999999999999999999", 9999, "9,999" },
        { "-99,999,999,999,999,999,999", -9999, "-9,999" },
        { "", 7, "7" },
        { "abc", 7, "7" },
        { "1.5", 7, "7" },
        { "1e5", 7, "7" },
        { "1e99999", 7, "7" },
        { "inf", 7, "7" },
        { "1,00", 7, "7" },
        { "12 3", 7, "7" },
        { "+-3", 7, "7" },
        { "-", 7, "7" },
        { "0x10", 7, "7" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // Puts the last value back to 7, so a case that falls back on it cannot return the number
        // of the case before.
        upDown.SetPosition(7);
        edit.setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(upDown.Position(), c.value);
        upDown.AcceptTypedText();
        EXPECT_EQ(upDown.Position(), c.value);
        EXPECT_EQ(edit.text(), c.shownAfter);
    }
}

TEST_F(SpinControl, GroupingFollowsTheLocale)
{
    // The locale changes after the control was built, so the control has to follow the default in
    // force when it is used. The last line restores English, since other tests in this process
    // expect a comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    upDown.SetPosition(1234);
    EXPECT_EQ(edit.text(), "1.234");
    edit.setText("-2.000");
    EXPECT_EQ(upDown.Position(), -2000);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST_F(SpinControl, HeldButtonRepeatsOneStepAtATime)
{
    std::vector<int> seen;
    // toInt() reads no grouping, which is enough while the count stays below 1000.
    QObject::connect(&edit, &QLineEdit::textChanged, [&](const QString &text) { seen.push_back(text.toInt()); });
    QTest::mousePress(upDown.UpButton(), Qt::LeftButton);
    // Waits out the first delay and 20 repeat intervals. More than 10 steps are enough to pass,
    // which leaves room for timers that fire late.
    QTest::qWait(UpDown::kRepeatDelayMs + 20 * UpDown::kRepeatIntervalMs);
    QTest::mouseRelease(upDown.UpButton(), Qt::LeftButton);

    ASSERT_GT(seen.size(), 10u);
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], static_cast<int>(i) + 1) << "step " << i; // never more than 1 per repeat
}

} // namespace
