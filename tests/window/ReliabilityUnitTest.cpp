/*
 * Drives the main form as a user would, setting its fields, clicking its buttons and pressing
 * keys, then checks the labels, the global counter and the message boxes that result. The fixture
 * swaps the box presenter for one that records requests, so a test reads them as data and no modal
 * dialog holds it up. A calculation runs on its own thread, so a test has to pump the event loop
 * until the form reports it has ended before reading a result. Locale-dependent expectations are
 * built from the separator in use. The last tests check box building and duration formatting
 * without a form.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <memory>
#include <vector>

#include "model/GraphText.h"
#include "platform/QtPlatform.h"
#include "reliability/ReliabDecision.h"
#include "window/ReliabilityUnit.h"

// Stands outside the unnamed namespace because GoogleTest finds it by argument-dependent lookup,
// which searches the global namespace where QString lives.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using Kind = BoxRequest::Kind;

class Window : public testing::Test {
protected:
    void SetUp() override
    {
        // Installed before the form exists, so that a box raised during construction is recorded
        // too. The lambda captures this fixture, so it has to be taken out again before the
        // fixture dies.
        previous_ = SetBoxPresenter([this](const BoxRequest& box) { boxes.push_back(box); });
        form = std::make_unique<TMainForm>();
        ASSERT_EQ(MainForm, form.get());
        // An arbitrary mark: a test that finds it unchanged knows that the counter was not
        // touched.
        RecursionCount = 12345;
    }

    void TearDown() override
    {
        // The form goes first, while the recording presenter and its vector are still in place;
        // the old presenter comes back after that.
        form.reset();
        EXPECT_EQ(MainForm, nullptr);
        SetBoxPresenter(previous_);
    }

    // A decimal written with the user's separator.
    static QString Decimal(const char* text)
    {
        return QString(text).replace('.', QChar(DecimalSeparator()));
    }

    // The decimal with the separator the user does not have: "0.9" turns into "0,9" where the
    // point is in use and stays "0.9" where it is not. The form has to refuse it.
    static QString OtherSeparator(const char* text)
    {
        return QString(text).replace('.', DecimalSeparator() == '.' ? ',' : '.');
    }

    // What the form shows of a calculation, held as one value so that a test can compare it before
    // and after an action. The friend PrintTo makes a failed comparison readable.
    struct Results {
        QString time, count, answer;
        bool operator==(const Results&) const = default;
        friend void PrintTo(const Results& r, std::ostream* out)
        {
            *out << r.time.toStdString() << " | " << r.count.toStdString() << " | "
                 << r.answer.toStdString();
        }
    };
    Results Shown() const
    {
        return {form->Fact5BSLab->text(), form->Fact5BRecLab->text(), form->Edit3->text()};
    }

    // Clicks Calculate and waits for the decision's thread to end.
    void Calculate()
    {
        // The click only starts the work. No exec() loop runs in these tests, so events are
        // handled here, and there is no time limit: a decision that never ends would hang the
        // test.
        form->Button6->click();
        while (form->Calculating())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // The texts of the recorded boxes of one kind, in the order they were raised. Boxes of another
    // kind are left out, so a caller that must rule them out also checks boxes.size().
    std::vector<QString> Texts(Kind kind) const
    {
        std::vector<QString> texts;
        for (const auto& box : boxes) {
            EXPECT_EQ(box.title, "Reliability");
            if (box.kind == kind)
                texts.push_back(box.text);
        }
        return texts;
    }

    std::unique_ptr<TMainForm> form;
    std::vector<BoxRequest> boxes;

private:
    BoxPresenter previous_;
};

TEST_F(Window, StartsWithTheDesignedControls)
{
    const struct {
        QWidget* control;
        int left, top, width, height;
    } placed[] = {
        {form->EditKAO, 248, 106, 289, 24},   {form->EditFO, 248, 150, 289, 24},
        {form->PEdit, 248, 193, 97, 24},      {form->Edit7, 826, 101, 96, 24},
        {form->Edit8, 826, 131, 96, 24},      {form->Button3, 680, 200, 185, 49},
        {form->Edit1, 248, 240, 97, 24},      {form->Button6, 232, 456, 97, 41},
        {form->Edit3, 488, 498, 65, 24},      {form->Label4, 240, 40, -1, -1},
        {form->Fact5BSLab, 569, 425, -1, -1}, {form->Label6, 328, 368, -1, -1},
    };
    for (const auto& c : placed) {
        SCOPED_TRACE(c.control->objectName().toStdString());
        EXPECT_EQ(c.control->x(), c.left);
        EXPECT_EQ(c.control->y(), c.top);
        // A width of -1 in the table marks a label whose size is left to its text and font, so
        // just its position is checked.
        if (c.width > 0) {
            EXPECT_EQ(c.control->width(), c.width);
            EXPECT_EQ(c.control->height(), c.height);
        }
    }
    EXPECT_EQ(form->windowTitle(), "Reliability");
    // findChildren searches recursively, so this counts nested widgets as well as direct children.
    EXPECT_EQ(form->findChildren<QWidget*>().size(), 23);
    EXPECT_EQ(form->EditKAO->text(), "0,2,3,4,8,10");
    EXPECT_EQ(form->EditFO->text(), "4,5,4,4,1,2,3,5,1,4");
    EXPECT_EQ(form->PEdit->text(), Decimal("0.9"));
    EXPECT_EQ(form->Edit1->text(), Decimal("0.5"));
    EXPECT_EQ(form->Edit7->text(), "15");
    EXPECT_EQ(form->Edit8->text(), "35");
    EXPECT_EQ(form->Button6->text(), "Calculate");
    EXPECT_TRUE(form->Button6->font().bold());
    EXPECT_FALSE(form->Button3->font().bold());
    EXPECT_EQ(form->Label6->text(), "Desicion of the network reliability");
    EXPECT_EQ((Results{"--", "--", ""}), Shown());

    QStringList order;
    // The focus chain is a ring that also holds widgets Tab skips, hence the policy test. With
    // fewer than nine tab stops the walk would wrap round and repeat a name, failing the
    // comparison.
    for (QWidget* w = form->EditKAO; order.size() < 9; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            order << w->objectName();
    EXPECT_EQ(order, (QStringList{"EditKAO", "EditFO", "PEdit", "Edit7", "Edit8", "Button3",
                                  "Edit1", "Button6", "Edit3"}));
}

TEST_F(Window, CalculatesTheInitialNetwork)
{
    Calculate();
    EXPECT_TRUE(boxes.empty());
    // Under a second of work shows as zero. A comma separator stands here for the German locale
    // with its two-digit hour.
    const QString zero = DecimalSeparator() == ',' ? "00:00:00" : "0:00:00";
    EXPECT_EQ((Results{zero, "2", "Yes"}), Shown());

    // Vertices 1, 4 and 5 form a triangle, with 2 and 3 hanging from 4. With links working at 0.9,
    // all five are connected with chance 0.972 * 0.81 = 0.787, which lies between the requirements
    // 0.5 and 0.8, so the answer flips.
    form->Edit1->setText(Decimal("0.8"));
    Calculate();
    EXPECT_EQ((Results{zero, "2", "No"}), Shown());
}

TEST_F(Window, ABadTokenShowsItsMessageAndChangesNothing)
{
    Calculate();
    const Results before = Shown();
    // Each case spoils one field and leaves the others valid, so the message can come from that
    // field alone. A trailing comma gives an empty last token, "1 " keeps its space in the quote,
    // and 1e999 is too large for a double. The hundred sevens come back as 28, an ellipsis and 28.
    const struct {
        QLineEdit* field;
        QString text;
        QString message;
    } cases[] = {
        {form->EditKAO, "0,2,3,x,8,10", "'x' is not a valid integer value."},
        {form->EditKAO, "0,2,3,4,8,10,", "'' is not a valid integer value."},
        {form->EditFO, "4,5,4,4,1 ,2,3,5,1,4", "'1 ' is not a valid integer value."},
        {form->PEdit, "abc", "'abc' is not a valid floating point value."},
        {form->PEdit, OtherSeparator("0.9"),
         "'" + OtherSeparator("0.9") + "' is not a valid floating point value."},
        {form->Edit1, "", "'' is not a valid floating point value."},
        {form->PEdit, "nan", "'nan' is not a valid floating point value."},
        {form->PEdit, "inf", "'inf' is not a valid floating point value."},
        {form->PEdit, "1e999", "'1e999' is not a valid floating point value."},
        {form->Edit1, "nan", "'nan' is not a valid floating point value."},
        {form->EditKAO, QString::fromUtf8("0,\xc3\xa9"),
         QString::fromUtf8("'\xc3\xa9' is not a valid integer value.")},
        // Quoted as typed, never as markup; a NUL shows as \0; a long token is shortened.
        {form->EditKAO, "0,<b>x</b>y<br>z", "'<b>x</b>y<br>z' is not a valid integer value."},
        {form->PEdit, QString("0.9") + QChar(0), "'0.9\\0' is not a valid floating point value."},
        {form->EditFO, QString(100, '7'),
         "'" + QString(28, '7') + QChar(0x2026) + QString(28, '7') +
             "' is not a valid integer value."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // Put back at the end of the pass, so that the next case starts from a valid form again.
        const QString kept = c.field->text();
        c.field->setText(c.text);
        boxes.clear();
        RecursionCount = 77;
        Calculate();
        EXPECT_EQ(Texts(Kind::Error), std::vector<QString>{c.message});
        // Texts looked at errors alone; this rules out a further box of another kind.
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_EQ(before, Shown());
        // The requirement is read after the counter is cleared.
        EXPECT_EQ(RecursionCount, c.field == form->Edit1 ? 0u : 77u);
        c.field->setText(kept);
    }
}

TEST_F(Window, MalformedNetworksAreMissing)
{
    Calculate();
    const Results before = Shown();
    form->EditKAO->setText("");
    Calculate();
    EXPECT_EQ(Texts(Kind::Message), std::vector<QString>{"Missing Graph"});

    boxes.clear();
    // A lone offset describes a network with no vertices. Two messages are expected for it, and
    // their order matters in the comparison.
    form->EditKAO->setText("0");
    form->EditFO->setText("");
    form->PEdit->setText("not read");
    Calculate();
    EXPECT_EQ(Texts(Kind::Message), (std::vector<QString>{"Empty Graph", "Missing Graph"}));
    EXPECT_EQ(before, Shown());

    // 70,000 offsets: more than 16-bit vertex numbers can address.
    boxes.clear();
    QString offsets = "0";
    for (int i = 0; i < 70'000; ++i)
        offsets += ",0";
    form->EditKAO->setText(offsets);
    Calculate();
    EXPECT_EQ(Texts(Kind::Message), std::vector<QString>{"Missing Graph"});
    EXPECT_EQ(before, Shown());
}

TEST_F(Window, GeneratesTheAskedNetwork)
{
    const QString pText = form->PEdit->text();
    form->Button3->click();
    EXPECT_TRUE(boxes.empty());
    const QStringList kao = form->EditKAO->text().split(',');
    const QStringList fo = form->EditFO->text().split(',');
    // Fifteen vertices need sixteen offsets, a leading 0 and one end per vertex. The last is 70
    // because each of the 35 edges is listed at both its ends.
    ASSERT_EQ(kao.size(), 16);
    EXPECT_EQ(kao.front(), "0");
    EXPECT_EQ(kao.back(), "70");
    ASSERT_EQ(fo.size(), 70);
    for (const QString& entry : fo) {
        EXPECT_GE(entry.toInt(), 1);
        EXPECT_LE(entry.toInt(), 15);
    }
    EXPECT_EQ(form->PEdit->text(), pText);
    EXPECT_EQ((Results{"--", "--", ""}), Shown());
    // Still the mark from SetUp: generating a network does not touch the counter.
    EXPECT_EQ(RecursionCount, 12345u);

    form->Edit7->setText("2");
    form->Edit8->setText("1");
    form->Button3->click();
    // The smallest network, with one possible result: vertex 1 owns entry 0, which names 2, and
    // vertex 2 owns entry 1, which names 1.
    EXPECT_EQ(form->EditKAO->text(), "0,1,2");
    EXPECT_EQ(form->EditFO->text(), "2,1");
}

TEST_F(Window, CalculatesRightAfterGenerate)
{
    form->Button3->click();
    Calculate();
    EXPECT_TRUE(boxes.empty());
    // The probability is passed as "0.9" with an explicit point, so this reading does not depend
    // on the user's separator.
    const Graph g = ReadGraphTexts(form->EditKAO->text().toStdString(),
                                   form->EditFO->text().toStdString(), "0.9", '.');
    // Cleared so that the count covers this direct run alone and can be compared with the one the
    // form showed.
    RecursionCount = 0;
    const bool expected = ReliabDecision(g, 0.5);
    EXPECT_EQ(form->Edit3->text(), expected ? "Yes" : "No");
    EXPECT_EQ(form->Fact5BRecLab->text(), QString::number(RecursionCount));
}

TEST_F(Window, GenerateRefusesBadCountsAndChangesNothing)
{
    // For 15 vertices the bounds are 14 edges, the fewest that can connect them, and 15 * 14 / 2 =
    // 105, one for each pair. Where both fields are bad, the vertex field is the one reported.
    const struct {
        const char* vertices;
        const char* edges;
        const char* message;
    } cases[] = {
        {"70000", "35", "The number of vertices must lie between 2 and 32768."},
        {"15", "200", "The number of edges must lie between 14 and 105 for 15 vertices."},
        {"1", "0", "The number of vertices must lie between 2 and 32768."},
        {"15 ", "x", "'15 ' is not a valid integer value."},
        {"", "", "'' is not a valid integer value."},
        {"15", "", "'' is not a valid integer value."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        boxes.clear();
        form->Edit7->setText(c.vertices);
        form->Edit8->setText(c.edges);
        form->Button3->click();
        EXPECT_EQ(Texts(Kind::Error), std::vector<QString>{c.message});
        EXPECT_EQ(form->EditKAO->text(), "0,2,3,4,8,10");
        EXPECT_EQ(form->EditFO->text(), "4,5,4,4,1,2,3,5,1,4");
    }
}

TEST_F(Window, SurvivesAMegabyteOfPastedText)
{
    // Builds about 878,000 characters: 150,000 numbers, each followed by a comma, then a closing
    // 1.
    QString digits;
    for (int i = 0; i < 150000; ++i)
        digits += QString::number(i % 100000) + ",";
    digits += "1";
    const struct {
        QString kao, fo, p;
    } cases[] = {
        {digits, digits, Decimal("0.5")},
        {"0," + digits, "", ""},
        {QString(1 << 20, '9'), "1", "1"},
        {"0,1,2", "2,1", QString(1 << 20, '5')},
    };
    for (const auto& c : cases) {
        boxes.clear();
        form->EditKAO->setText(c.kao);
        form->EditFO->setText(c.fo);
        form->PEdit->setText(c.p);
        // A QLineEdit cuts its text at 32,767 characters by default, so this shows that the fields
        // take the whole paste.
        EXPECT_EQ(form->EditKAO->text().size(), c.kao.size());
        Calculate();
        // One box per case, of whichever kind: the input is refused once, without a run of
        // messages.
        EXPECT_EQ(boxes.size(), 1u);
    }
}

// Runs under de_DE (24-hour, two-digit hour) and en_US (12-hour, "h:mm:ss AP t").
TEST_F(Window, EscapeStopsALongCalculationAndChangesNothing)
{
    Calculate();
    const Results before = Shown();
    // A complete graph on 40 vertices: a factoring tree far beyond any wait.
    form->Edit7->setText("40");
    // 40 * 39 / 2 = 780, an edge for each pair of vertices.
    form->Edit8->setText("780");
    form->Button3->click();
    form->Edit1->setText(Decimal("0.999999999999"));
    boxes.clear();
    form->Button6->click();
    ASSERT_TRUE(form->Calculating());
    EXPECT_FALSE(form->Button6->isEnabled());
    EXPECT_FALSE(form->Button3->isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    // The window answers while the decision runs: Escape reaches it.
    form->show();
    form->activateWindow();
    // Showing and activating take effect through the event loop, so the key is sent after the
    // window has become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form->EditKAO, Qt::Key_Escape);
    // Escape asks for a stop; the thread may need a moment to end, and the controls are checked
    // after that.
    while (form->Calculating())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(Texts(Kind::Message), std::vector<QString>{"The calculation was stopped"});
    EXPECT_EQ(Shown(), before);
    EXPECT_TRUE(form->Button6->isEnabled());
    EXPECT_TRUE(form->Button3->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Window, ClosingEndsACalculation)
{
    form->Edit7->setText("40");
    form->Edit8->setText("780");
    form->Button3->click();
    form->Button6->click();
    ASSERT_TRUE(form->Calculating());
    form->show();
    form->close();
    // Checked with no event handling after close(), so close() itself must have brought the
    // calculation to its end before returning.
    EXPECT_FALSE(form->Calculating());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(MakeBox, ShowsItsTextAsPlainText)
{
    // The box is built but not run, so nothing blocks. By default Qt guesses the format and would
    // render the tags as bold type.
    const auto box = MakeBox(BoxRequest{Kind::Error, "Reliability", "'<b>x</b>' is bad."});
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "'<b>x</b>' is bad.");
}

TEST(FormatElapsed, BuildsTheDurationFromTheLocalesParts)
{
    // 1 h 2 min 3 s: the hour as the locale writes it, its separator, two-digit minutes and
    // seconds, its digits; nothing of a designator, a time zone or their punctuation.
    const struct {
        const char* locale;
        QString shown;
    } cases[] = {
        {"es_ES", "1:02:03"},  // H:mm:ss (t)
        {"zh_TW", "1:02:03"},  // Bh:mm:ss [t]
        {"sq_AL", "1:02:03"},  // h:mm:ss AP, t
        {"ko_KR", "1:02:03"},  // AP h시 m분 s초 t: no separator of its own, one-digit minutes
        {"ja_JP", "1:02:03"},  // H時mm分ss秒 t
        {"de_DE", "01:02:03"},
        {"en_US", "1:02:03"},
        {"fi_FI", "1.02.03"},
        {"da_DK", "01.02.03"},
        {"ar_EG", QString::fromUtf8("\u0661:\u0660\u0662:\u0660\u0663")},
        {"fa_IR", QString::fromUtf8("\u06f1:\u06f0\u06f2:\u06f0\u06f3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // The locale is passed in, so these results do not depend on the one the tests run under.
        EXPECT_EQ(FormatElapsed(3'723'000, QLocale(c.locale)), c.shown);
    }
}

TEST(FormatElapsed, ShowsADurationInTheUsersTimeFormat)
{
    const bool german = DecimalSeparator() == ',';
    // Part seconds are dropped: 3,400 ms shows as 3 seconds.
    EXPECT_EQ(FormatElapsed(3400), german ? "00:00:03" : "0:00:03");
    EXPECT_EQ(FormatElapsed(3'723'000), german ? "01:02:03" : "1:02:03");
    EXPECT_EQ(FormatElapsed(13 * 3'600'000), "13:00:00");  // no 12-hour clock for a duration
    // 90,061 s is 25 * 3,600 + 61, so the hours run on past 24 and do not wrap into days.
    EXPECT_EQ(FormatElapsed(90'061'000), "25:01:01");
    // A negative duration, such as a clock set back could give, shows as zero.
    EXPECT_EQ(FormatElapsed(-20), german ? "00:00:00" : "0:00:00");
}

}  // namespace

int main(int argc, char** argv)
{
    // The real widgets, drawn off screen: no display needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen while the application object is built, so the variable has to
    // be set before this line. A value already in the environment is kept. The object must also
    // exist before a test creates a widget.
    TApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
