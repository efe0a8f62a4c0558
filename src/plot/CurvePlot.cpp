#include "plot/CurvePlot.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <QThreadPool>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <tuple>

#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

constexpr int Width = 900;
constexpr int Height = 600;

// Qt Charts needs an application object; a command-line run has none and no display.
// Whether the application is this module's own (false inside a host's Qt application).
bool EnsureApplication()
{
    static bool ours = false;
    if (QCoreApplication::instance() != nullptr)
        return ours;
    ours = true;
    // Always off screen: a plot needs no display, and a platform named by the user's
    // environment (xcb, wayland) would abort without one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's remarks about the missing desktop session are not the user's business.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "netrel-cli: %s\n", message.toLocal8Bit().constData());
    });
    static int argc = 1;
    static char name[] = "netrel-cli";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return true;
}

QLineSeries* Line(const QString& name, std::initializer_list<QPointF> points, const QColor& colour,
                  Qt::PenStyle style)
{
    auto* series = new QLineSeries;
    series->setName(name);
    for (const QPointF& point : points)
        series->append(point);
    QPen pen(colour);
    pen.setWidth(2);
    pen.setStyle(style);
    series->setPen(pen);
    return series;
}

// -log10(1 - x): the number of nines of x.
double NinesOf(double x)
{
    return -std::log10(1 - x);
}

// The value with k nines: 0.9, 0.99, ..., past eight nines as 1 - 1e-k.
QString NinesLabel(int k)
{
    if (k <= 0)
        return "0";
    if (k > 8)
        return QString("1 - 1e-%1").arg(k);
    return "0." + QString(k, '9');
}

// An axis on the nines scale from low to high, with every decade labelled by its value.
QAbstractAxis* NinesAxis(double low, double high, const QString& title)
{
    auto* axis = new QCategoryAxis;
    axis->setStartValue(low - 1);
    for (int k = static_cast<int>(std::ceil(low)); k <= static_cast<int>(std::floor(high)); ++k)
        axis->append(NinesLabel(k), k);
    axis->setRange(low, high);
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axis->setTitleText(title);
    return axis;
}

// Whole decades around the values, at least one wide.
std::pair<double, double> DecadeRange(double low, double high)
{
    low = std::max(0.0, std::floor(low));
    high = std::max(low + 1, std::ceil(high));
    return {low, high};
}

}  // namespace

void WriteCurvePlot(const CurvePlot& plot, const std::string& path)
{
    RequirePlotPath(path);
    // Drawn into memory first, then written and checked: a full disk leaves no partial file.
    WriteWholeFile(path,
                   DrawCurvePlot(plot, std::filesystem::path(path).extension().string() == ".png"));
}

std::string DrawCurvePlot(const CurvePlot& plot, bool png)
{
    const bool ownApplication = EnsureApplication();

    auto* chart = new QChart;
    // The chart reads its title as rich text and the SVG writer copies it as it stands:
    // escaped, a name such as "a<b>" shows as typed and keeps the SVG well formed.
    const QString title =
        QString::fromStdString(
            (plot.terminals ? "Reliability of the terminals of " : "All-terminal reliability of ") +
            plot.title)
            .toHtmlEscaped();
    chart->setTitle(title);
    chart->setBackgroundBrush(Qt::white);
    const bool nines = plot.nines;
    const bool logScale = plot.logUnreliability && !nines;
    // The smallest unreliability shown: a log axis cannot reach 0.
    double smallest = 1;
    for (const CurvePoint& point : plot.points)
        if (point.value.uLow > 0)
            smallest = std::min(smallest, point.value.uLow);
    if (plot.requirement && *plot.requirement < 1)
        smallest = std::min(smallest, 1 - *plot.requirement);
    // A decade of room below the lowest value.
    const double floor = std::pow(10.0, std::floor(std::log10(smallest)) - 1);
    // On the nines scales R's axis spans whole decades around the values and the requirement.
    double ninesLow = HUGE_VAL;
    double ninesHigh = 0;
    if (nines) {
        for (const CurvePoint& point : plot.points)
            if (point.value.uLow > 0) {
                ninesLow = std::min(ninesLow, -std::log10(point.value.uLow));
                ninesHigh = std::max(ninesHigh, -std::log10(point.value.uLow));
            }
        if (plot.requirement && *plot.requirement < 1) {
            ninesLow = std::min(ninesLow, NinesOf(*plot.requirement));
            ninesHigh = std::max(ninesHigh, NinesOf(*plot.requirement));
        }
        std::tie(ninesLow, ninesHigh) = DecadeRange(std::min(ninesLow, ninesHigh), ninesHigh);
    }
    const auto x = [nines](double p) { return nines ? NinesOf(p) : p; };

    auto* curve = new QLineSeries;
    curve->setName(logScale ? "unreliability 1 - R" : "reliability R");
    for (const CurvePoint& point : plot.points) {
        // A perfect network has no place on a logarithmic axis, nor p = 1 on the nines scale.
        if ((logScale || nines) && point.value.uLow <= 0)
            continue;
        if (nines && point.p >= 1)
            continue;
        curve->append(x(point.p), nines      ? -std::log10(point.value.uLow)
                                  : logScale ? point.value.uLow
                                             : point.value.rLow);
    }
    QPen curvePen(QColor(31, 119, 180));
    curvePen.setWidth(3);
    curve->setPen(curvePen);
    chart->addSeries(curve);

    double from = plot.points.empty() ? 0 : x(plot.points.front().p);
    double to = plot.points.empty() ? 1 : x(std::min(plot.points.back().p, 1 - 1e-15));
    if (nines && to <= from)
        to = from + 1;
    std::vector<QLineSeries*> marks;
    if (plot.requirement) {
        const double y = nines ? (*plot.requirement < 1 ? NinesOf(*plot.requirement) : ninesHigh)
                         : logScale ? std::max(1 - *plot.requirement, floor)
                                    : *plot.requirement;
        marks.push_back(Line(QString::fromStdString("requirement " + FloatToStr(*plot.requirement)),
                             {QPointF(from, y), QPointF(to, y)}, QColor(214, 39, 40),
                             Qt::DashLine));
    }
    if (plot.threshold && !(nines && *plot.threshold >= 1)) {
        const double low = nines ? ninesLow : logScale ? floor : 0;
        const double high = nines ? ninesHigh : 1;
        // Six digits say where the threshold lies; the value's own sixteen would not help.
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", *plot.threshold);
        marks.push_back(Line(QString::fromStdString(std::string("threshold p = ") + text),
                             {QPointF(x(*plot.threshold), low), QPointF(x(*plot.threshold), high)},
                             QColor(44, 160, 44), Qt::DotLine));
    }
    for (QLineSeries* mark : marks)
        chart->addSeries(mark);

    const QString rTitle =
        plot.terminals ? "reliability R of the terminals" : "all-terminal reliability R";
    QAbstractAxis* xAxis = nullptr;
    if (nines) {
        xAxis = NinesAxis(from, to, "link reliability p (nines scale)");
    } else {
        auto* axis = new QValueAxis;
        axis->setTitleText("link reliability p");
        axis->setRange(from, to);
        // Round ticks (0.5, 0.6, ... rather than 0.63 for 0.625), each label with the digits
        // that tell it from the next.
        axis->applyNiceNumbers();
        xAxis = axis;
    }
    chart->addAxis(xAxis, Qt::AlignBottom);
    QAbstractAxis* yAxis = nullptr;
    if (nines) {
        yAxis = NinesAxis(ninesLow, ninesHigh, rTitle + " (nines scale)");
    } else if (logScale) {
        auto* axis = new QLogValueAxis;
        axis->setBase(10);
        axis->setLabelFormat("%.0e");
        axis->setRange(floor, 1);
        axis->setTitleText("unreliability 1 - R (log scale)");
        yAxis = axis;
    } else {
        // From a round value (1, 2 or 5 times a power of ten of 1 - R) a little below the
        // lowest R shown: R from 0.989 to 1 is drawn from 0.98, not as a flat line at the top
        // of 0 to 1.
        double lowest = 1;
        for (const CurvePoint& point : plot.points)
            lowest = std::min(lowest, point.value.rLow);
        if (plot.requirement)
            lowest = std::min(lowest, *plot.requirement);
        double low = 0.9;
        if (lowest < 1) {
            const double gap = 1.25 * (1 - lowest);
            const double decade = std::pow(10.0, std::floor(std::log10(gap)));
            const double step = gap <= decade       ? decade
                                : gap <= 2 * decade ? 2 * decade
                                : gap <= 5 * decade ? 5 * decade
                                                    : 10 * decade;
            low = std::max(0.0, 1 - step);
        }
        auto* axis = new QValueAxis;
        axis->setRange(low, 1);
        axis->applyNiceNumbers();
        axis->setTitleText(rTitle);
        yAxis = axis;
    }
    chart->addAxis(yAxis, Qt::AlignLeft);
    // Type that stays readable when the page or the report shrinks the drawing.
    QFont font = chart->titleFont();
    font.setPointSizeF(14);
    chart->setTitleFont(font);
    // Room on the right for the last label of the p axis, which is centred on the frame.
    chart->setMargins(QMargins(10, 10, 40, 10));
    font.setPointSizeF(11);
    chart->legend()->setFont(font);
    for (QAbstractAxis* axis : {xAxis, yAxis}) {
        axis->setLabelsFont(font);
        QFont title = font;
        title.setBold(true);
        axis->setTitleFont(title);
    }
    for (QAbstractSeries* series : chart->series()) {
        series->attachAxis(xAxis);
        series->attachAxis(yAxis);
    }

    QGraphicsScene scene;
    scene.addItem(chart);  // the scene owns the chart from here on
    chart->setGeometry(0, 0, Width, Height);
    scene.setSceneRect(0, 0, Width, Height);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    bool drawn = false;
    if (png) {
        QImage image(Width, Height, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            scene.render(&painter);
        }
        drawn = image.save(&buffer, "PNG");
    } else {
        QSvgGenerator generator;
        generator.setOutputDevice(&buffer);
        generator.setSize(QSize(Width, Height));
        generator.setViewBox(QRect(0, 0, Width, Height));
        // The resolution of the PNG: type the same size in both.
        generator.setResolution(96);
        generator.setTitle(title);
        QPainter painter(&generator);
        drawn = painter.isActive();
        scene.render(&painter);
        drawn = painter.end() && drawn;
    }
    // Qt fills large images on threads of its global pool; in an application of our own they
    // are joined here, while the process is in a known state, not by the destructors at exit.
    // A host's pool is the host's: its own tasks may still be running.
    if (ownApplication)
        QThreadPool::globalInstance()->waitForDone();
    if (!drawn)
        throw AppError("cannot draw the plot");
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

namespace {

// Runs draw; no exception crosses the module's edge: an error travels as text in message.
template <typename Draw>
int AtTheEdge(Draw draw, char* message, std::size_t size)
{
    try {
        draw();
        return 0;
    } catch (const std::exception& error) {
        std::snprintf(message, size, "%s", error.what());
    } catch (...) {
        std::snprintf(message, size, "cannot draw the plot");
    }
    return 1;
}

}  // namespace

extern "C" int NetrelWriteCurvePlot(const CurvePlot* plot, const char* path, char* message,
                                    std::size_t size)
{
    return AtTheEdge([&] { WriteCurvePlot(*plot, path); }, message, size);
}

extern "C" int NetrelDrawCurveSvg(const CurvePlot* plot, std::string* svg, char* message,
                                  std::size_t size)
{
    return AtTheEdge([&] { *svg = DrawCurvePlot(*plot, false); }, message, size);
}
