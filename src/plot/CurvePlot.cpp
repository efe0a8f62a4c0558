#include "plot/CurvePlot.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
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

#include "platform/Conversions.h"
#include "platform/Errors.h"

namespace {

constexpr int Width = 900;
constexpr int Height = 600;

// Qt Charts needs an application object; a command-line run has none and no display.
void EnsureApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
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

}  // namespace

void WriteWholeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.close();
    }
    if (!file) {
        // Only a file of ours: never a device such as /dev/full.
        std::error_code ignored;
        if (std::filesystem::is_regular_file(path, ignored))
            std::filesystem::remove(path, ignored);
        throw AppError("cannot write " + path);
    }
}

void WriteCurvePlot(const CurvePlot& plot, const std::string& path)
{
    RequirePlotPath(path);
    const std::string extension = std::filesystem::path(path).extension().string();
    EnsureApplication();

    auto* chart = new QChart;
    chart->setTitle(QString::fromStdString(
        (plot.terminals ? "Reliability of the terminals of " : "All-terminal reliability of ") +
        plot.title));
    chart->setBackgroundBrush(Qt::white);
    const bool logScale = plot.logUnreliability;
    // The smallest unreliability shown: a log axis cannot reach 0.
    double smallest = 1;
    for (const CurvePoint& point : plot.points)
        if (point.value.uLow > 0)
            smallest = std::min(smallest, point.value.uLow);
    if (plot.requirement && *plot.requirement < 1)
        smallest = std::min(smallest, 1 - *plot.requirement);
    // A decade of room below the lowest value.
    const double floor = std::pow(10.0, std::floor(std::log10(smallest)) - 1);

    auto* curve = new QLineSeries;
    curve->setName(logScale ? "unreliability 1 - R" : "reliability R");
    for (const CurvePoint& point : plot.points) {
        if (logScale && point.value.uLow <= 0)
            continue;  // a perfect network has no place on a logarithmic axis
        curve->append(point.p, logScale ? point.value.uLow : point.value.rLow);
    }
    QPen curvePen(QColor(31, 119, 180));
    curvePen.setWidth(3);
    curve->setPen(curvePen);
    chart->addSeries(curve);

    const double from = plot.points.empty() ? 0 : plot.points.front().p;
    const double to = plot.points.empty() ? 1 : plot.points.back().p;
    std::vector<QLineSeries*> marks;
    if (plot.requirement) {
        const double y = logScale ? std::max(1 - *plot.requirement, floor) : *plot.requirement;
        marks.push_back(Line(QString::fromStdString("requirement " + FloatToStr(*plot.requirement)),
                             {QPointF(from, y), QPointF(to, y)}, QColor(214, 39, 40),
                             Qt::DashLine));
    }
    if (plot.threshold) {
        const double low = logScale ? floor : 0;
        // Six digits say where the threshold lies; the value's own sixteen would not help.
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", *plot.threshold);
        marks.push_back(Line(QString::fromStdString(std::string("threshold p = ") + text),
                             {QPointF(*plot.threshold, low), QPointF(*plot.threshold, 1)},
                             QColor(44, 160, 44), Qt::DotLine));
    }
    for (QLineSeries* mark : marks)
        chart->addSeries(mark);

    auto* xAxis = new QValueAxis;
    xAxis->setTitleText("link reliability p");
    xAxis->setRange(from, to);
    // Round ticks (0.5, 0.6, ... rather than 0.63 for 0.625), each label with the digits that
    // tell it from the next.
    xAxis->applyNiceNumbers();
    chart->addAxis(xAxis, Qt::AlignBottom);
    QAbstractAxis* yAxis = nullptr;
    if (logScale) {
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
        axis->setTitleText(plot.terminals ? "reliability R of the terminals"
                                          : "all-terminal reliability R");
        yAxis = axis;
    }
    chart->addAxis(yAxis, Qt::AlignLeft);
    for (QAbstractSeries* series : chart->series()) {
        series->attachAxis(xAxis);
        series->attachAxis(yAxis);
    }

    QGraphicsScene scene;
    scene.addItem(chart);  // the scene owns the chart from here on
    chart->setGeometry(0, 0, Width, Height);
    scene.setSceneRect(0, 0, Width, Height);
    // Drawn into memory first, then written and checked: a full disk leaves no partial file.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    bool drawn = false;
    if (extension == ".png") {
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
        generator.setTitle(chart->title());
        QPainter painter(&generator);
        drawn = painter.isActive();
        scene.render(&painter);
        drawn = painter.end() && drawn;
    }
    if (!drawn)
        throw AppError("cannot draw the plot for " + path);
    WriteWholeFile(path,
                   std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

extern "C" int NetrelWriteCurvePlot(const CurvePlot* plot, const char* path, char* message,
                                    std::size_t size)
{
    // No exception crosses the module's edge: the error travels as text.
    try {
        WriteCurvePlot(*plot, path);
        return 0;
    } catch (const std::exception& error) {
        std::snprintf(message, size, "%s", error.what());
    } catch (...) {
        std::snprintf(message, size, "cannot draw the plot");
    }
    return 1;
}
