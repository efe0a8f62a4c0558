/*
 * Builds the window in which a user types or generates a network and asks whether its reliability
 * reaches a requirement. A click on Calculate reads the fields on the window's thread and hands a
 * copy of the network to a worker thread, which posts FinishCalculation back to the event loop
 * when it is done. The member calculation_ holds the single run, and its being set is what marks
 * the window as busy; both buttons stay disabled meanwhile. Closing or destroying the window goes
 * through EndCalculation, which cancels and joins the worker before its data is released.
 */
#include "window/ReliabilityUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <atomic>
#include <climits>
#include <exception>
#include <thread>

#include "generator/GenerateKGraphUnit.h"
#include "model/GraphCheck.h"
#include "model/GraphText.h"
#include "platform/Clock.h"
#include "platform/Conversions.h"
#include "platform/QtPlatform.h"
#include "reliability/ReliabDecision.h"

TMainForm* MainForm = nullptr;

// A decision running on its own thread, and what it leaves behind.
struct TMainForm::Calculation {
    Graph graph;
    DecisionState state;
    // Set by the window's thread while the worker runs, hence atomic. The decision state holds a
    // pointer to it, so a Calculation must stay at one address during its run.
    std::atomic<bool> cancel{false};
    // This and the error and end time below are written by the worker without a lock. The window
    // reads them after joining it, which is what makes that sound.
    bool answer = false;
    std::exception_ptr error;
    std::int64_t start = 0;
    std::int64_t end = 0;
    // Must be joined before the Calculation is destroyed, since destroying a joinable std::thread
    // terminates the program.
    std::thread worker;
};

namespace {

constexpr const char* FontFamily = "MS Sans Serif";
constexpr int WindowFontHeight = 14;
constexpr int WideFontHeight = 19;
constexpr int FieldFontHeight = 13;

constexpr const char* MissingGraphText = "Missing Graph";
constexpr const char* YesText = "Yes";
constexpr const char* NoText = "No";
constexpr const char* StoppedText = "The calculation was stopped";

// A field holds a whole network: 65535 entries of up to five digits and a comma.
constexpr int FieldMaxLength = 1 << 22;

QFont FontOfHeight(int pixels, bool bold = false)
{
    QFont font(FontFamily);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The designed font height, made smaller where the font that stands in for the named
// family writes the caption wider than the designed room: no caption is clipped and no
// label runs into its neighbour.
QFont FittedFont(int pixels, bool bold, const QString& caption, int room)
{
    QFont font = FontOfHeight(pixels, bold);
    // The size drops one pixel at a time and stops at 6, so the loop ends even for a caption that
    // fits at no size.
    while (font.pixelSize() > 6 && QFontMetrics(font).horizontalAdvance(caption) > room)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

QLabel* MakeLabel(QWidget* form, const char* name, int left, int top, int width, int height,
                  const char* caption, int fontHeight, bool growsWithText = false)
{
    auto* label = new QLabel(caption, form);
    // A label that grows keeps its designed font: its width is just a placeholder, 8 pixels for
    // the result labels, and fitting to that would shrink the text for nothing.
    label->setObjectName(name);
    label->setFont(growsWithText ? FontOfHeight(fontHeight)
                                 : FittedFont(fontHeight, false, caption, width));
    label->setGeometry(left, top, width, height);
    return label;
}

QLineEdit* MakeEdit(QWidget* form, const char* name, int left, int top, int width, int height,
                    const QString& text, int fontHeight)
{
    auto* edit = new QLineEdit(text, form);
    edit->setObjectName(name);
    edit->setFont(FontOfHeight(fontHeight));
    edit->setGeometry(left, top, width, height);
    // QLineEdit otherwise cuts its text at 32767 characters, which a large network exceeds: 65535
    // entries of six characters take 393210.
    edit->setMaxLength(FieldMaxLength);
    // Shows the start of a long list rather than its end.
    edit->setCursorPosition(0);
    return edit;
}

QPushButton* MakeButton(QWidget* form, const char* name, int left, int top, int width, int height,
                        const char* caption, bool bold)
{
    auto* button = new QPushButton(caption, form);
    button->setObjectName(name);
    constexpr int margins = 12;
    // Room is kept for the button's frame: a button 97 pixels wide leaves 85 for its caption.
    button->setFont(FittedFont(WideFontHeight, bold, caption, width - margins));
    button->setGeometry(left, top, width, height);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// A decimal number of the window's initial texts, written with the user's separator.
QString Decimal(const char* whole, const char* fraction)
{
    // Must use the same separator that Button6Click and ReadGraph pass when parsing, or the
    // window's own initial values could not be read back.
    return QString(whole) + QChar(DecimalSeparator()) + fraction;
}

std::string Text(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// The shared random source of the generator; every Generate reseeds it from the clock.
MersenneRandom& GeneratorRandom()
{
    static MersenneRandom random;
    return random;
}

}  // namespace

TMainForm::TMainForm(QWidget* parent) : QWidget(parent)
{
    // ReadGraph and ShowGraph reach the fields through this pointer, so they need a live form.
    MainForm = this;
    setWindowTitle("Reliability");
    setFont(FontOfHeight(WindowFontHeight));
    setGeometry(226, 132, 997, 639);

    const int window = WindowFontHeight;
    const int wide = WideFontHeight;
    const int field = FieldFontHeight;
    EditKAO = MakeEdit(this, "EditKAO", 248, 106, 289, 24, "0,2,3,4,8,10", field);
    Label1 = MakeLabel(this, "Label1", 184, 109, 40, 24, "KAO", wide);
    Label2 = MakeLabel(this, "Label2", 190, 152, 27, 24, "FO", wide);
    EditFO = MakeEdit(this, "EditFO", 248, 150, 289, 24, "4,5,4,4,1,2,3,5,1,4", field);
    Label3 = MakeLabel(this, "Label3", 101, 195, 122, 24, "Edge reliability", wide);
    PEdit = MakeEdit(this, "PEdit", 248, 193, 97, 24, Decimal("0", "9"), field);
    Label14 = MakeLabel(this, "Label14", 646, 99, 158, 24, "Number of vertices", wide);
    Edit7 = MakeEdit(this, "Edit7", 826, 101, 96, 24, "15", window);
    Label24 = MakeLabel(this, "Label24", 646, 138, 147, 24, "Number of edges", wide);
    Edit8 = MakeEdit(this, "Edit8", 826, 131, 96, 24, "35", window);
    Button3 = MakeButton(this, "Button3", 680, 200, 185, 49, "Generate NM Graph", false);
    Edit1 = MakeEdit(this, "Edit1", 248, 240, 97, 24, Decimal("0", "5"), window);
    Label4 = MakeLabel(this, "Label4", 240, 40, 74, 24, "Network ", wide);
    Label5 = MakeLabel(this, "Label5", 696, 40, 147, 24, "Graph generation", wide);
    Button6 = MakeButton(this, "Button6", 232, 456, 97, 41, "Calculate", true);
    Label21 = MakeLabel(this, "Label21", 411, 424, 136, 16, "Calculation time (h:m:s)", window);
    Label25 = MakeLabel(this, "Label25", 413, 456, 128, 16, "Number or recursions", window);
    Fact5BRecLab = MakeLabel(this, "Fact5BRecLab", 569, 457, 8, 16, "--", window, true);
    Fact5BSLab = MakeLabel(this, "Fact5BSLab", 569, 425, 8, 16, "--", window, true);
    Label16 = MakeLabel(this, "Label16", 424, 504, 41, 16, "Result:", window);
    Edit3 = MakeEdit(this, "Edit3", 488, 498, 65, 24, "", window);
    Label6 =
        MakeLabel(this, "Label6", 328, 368, 271, 24, "Desicion of the network reliability", wide);
    Label7 = MakeLabel(this, "Label7", 37, 243, 185, 24, "Reliability requirement", wide);

    // Labels size themselves to their captions, as the two result labels do on every update.
    for (QLabel* label : findChildren<QLabel*>())
        label->adjustSize();

    QWidget* tabOrder[] = {EditKAO, EditFO, PEdit, Edit7, Edit8, Button3, Edit1, Button6, Edit3};
    // setTabOrder links two widgets at a time, so the chain is built from neighbouring pairs in
    // the order of the array.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    EditKAO->setFocus();

    ConnectClick(Button6, [this] { Button6Click(); });
    ConnectClick(Button3, [this] { Button3Click(); });
    // A shortcut on the form still works while both buttons are disabled, which makes it the way
    // to stop a run without closing the window.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    QObject::connect(escape, &QShortcut::activated, this, [this] { StopCalculation(); });
}

TMainForm::~TMainForm()
{
    // Comes first because the worker's closure holds this form and posts to it.
    EndCalculation();
    // Another form may have registered itself since, and its pointer must survive this one's end.
    if (MainForm == this)
        MainForm = nullptr;
}

bool TMainForm::Calculating() const
{
    return calculation_ != nullptr;
}

void TMainForm::StopCalculation()
{
    // Only raises the flag and returns at once. The run ends when the decision notices it, and
    // FinishCalculation then tells the user.
    if (calculation_)
        calculation_->cancel.store(true);
}

void TMainForm::EndCalculation()
{
    if (!calculation_)
        return;
    // The flag is raised before the join, which would otherwise wait for the whole decision. The
    // window blocks until the worker returns, and the result is dropped. Clearing calculation_
    // makes a FinishCalculation still in the queue return without effect.
    calculation_->cancel.store(true);
    calculation_->worker.join();
    calculation_.reset();
    QApplication::restoreOverrideCursor();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    EndCalculation();
    // The form can be shown again after closing, and no FinishCalculation will enable the buttons
    // for the run just ended.
    Button6->setEnabled(true);
    Button3->setEnabled(true);
    event->accept();
}

void ReadGraph(Graph& g)
{
    g = ReadGraphTexts(Text(MainForm->EditKAO), Text(MainForm->EditFO), Text(MainForm->PEdit),
                       DecimalSeparator());
}

// Writes back the two lists alone, so the edge reliability field keeps its value. The form stores
// no graph: the next calculation parses these texts again.
void ShowGraph(const Graph& g)
{
    const GraphTexts texts = ShowGraphTexts(g);
    MainForm->EditKAO->setText(QString::fromStdString(texts.kao));
    MainForm->EditFO->setText(QString::fromStdString(texts.fo));
}

void TMainForm::Button6Click()
{
    Graph g;
    ReadGraph(g);
    RecursionCount = 0;
    // Read here because the worker must not touch widgets; it gets the number through the decision
    // state.
    const double requirement = StrToFloat(Text(Edit1), DecimalSeparator());
    MessageBoxSink messages;
    if (!CheckGraph(g, messages)) {
        ShowMessageBox(MissingGraphText);
        return;
    }
    // The decision may run for hours: on a thread of its own, so that the window can
    // still be stopped and closed. Its result arrives through the event loop.
    auto calculation = std::make_unique<Calculation>();
    // The reference stays valid when the pointer moves into calculation_ below, because the object
    // itself stays where it is on the heap.
    Calculation& c = *calculation;
    c.graph = std::move(g);
    c.state.Requirement = requirement;
    c.state.Cancel = &c.cancel;
    c.start = MonotonicMilliseconds();
    calculation_ = std::move(calculation);
    Button6->setEnabled(false);
    Button3->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    c.worker = std::thread([this, &c] {
        // An exception leaving a thread's function would terminate the program, so it is stored
        // and reported later on the window's thread.
        try {
            c.answer = ReliabDecision(c.graph, c.state);
        } catch (...) {
            c.error = std::current_exception();
        }
        c.end = MonotonicMilliseconds();
        // The queued call runs on the form's thread, where widgets may be changed, and cannot
        // start before Button6Click has returned to the event loop.
        QMetaObject::invokeMethod(
            this, [this] { FinishCalculation(); }, Qt::QueuedConnection);
    });
}

void TMainForm::FinishCalculation()
{
    if (!calculation_)
        return;  // ended by closing
    Calculation& c = *calculation_;
    // Posting the call was the worker's last step, so this wait is short. It must come before the
    // results are read.
    c.worker.join();
    QApplication::restoreOverrideCursor();
    Button6->setEnabled(true);
    Button3->setEnabled(true);
    // The form counts as idle from here on, before any message is shown. The local owner keeps the
    // object behind c alive until the function returns.
    const auto finished = std::move(calculation_);
    if (c.error) {
        ReportError(c.error);
        return;
    }
    // A stopped run has no answer to show, so the fields keep what the previous run left in them.
    if (c.state.Interrupted) {
        ShowMessageBox(StoppedText);
        return;
    }
    Fact5BSLab->setText(FormatElapsed(c.end - c.start));
    Fact5BSLab->adjustSize();
    Fact5BRecLab->setText(QString::number(RecursionCount));
    Fact5BRecLab->adjustSize();
    Edit3->setText(c.answer ? YesText : NoText);
}

void TMainForm::Button3Click()
{
    // The typed counts are tested against the generator's limits as typed, before any
    // narrowing, so that 70000 vertices is refused rather than read as 4464.
    const std::int32_t vertices = StrToInt(Text(Edit7));
    const std::int32_t edges = StrToInt(Text(Edit8));
    Graph g;
    GenerateGraph(vertices, edges, g, GeneratorRandom());
    ShowGraph(g);
}
