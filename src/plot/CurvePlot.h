// The reliability curve drawn with Qt Charts, rendered off screen into an SVG or PNG file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exact/Analyses.h"
#include "io/NetworkFile.h"
#include "platform/Errors.h"

struct CurvePlot {
    std::string title;  // the network's name
    std::vector<CurvePoint> points;
    std::optional<double> requirement;  // drawn as a horizontal line
    std::optional<double> threshold;    // the p where R reaches the requirement: a vertical line
    bool logUnreliability = false;      // 1 - R on a logarithmic axis instead of R
    bool terminals = false;             // R is R_K, for a set of terminals or failing sites
    bool nines = false;  // p and R on nines scales (-log10(1 - x), labelled 0.9, 0.99, ...)
};

// Throws AppError unless path ends in ".svg" or ".png".
inline void RequirePlotPath(const std::string& path)
{
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension != ".svg" && extension != ".png")
        throw AppError("--plot must name a .svg or .png file, not " + path);
}

// The module that holds the plot, beside the command-line tool, and its entry point:
// int NetrelWriteCurvePlot(const CurvePlot*, const char* path, char* message, size_t size)
// returns 0, or else 1 with the error's text in message.
inline constexpr const char* PlotModuleFile = "libnetrel_plot.so";
inline constexpr const char* PlotModuleEntry = "NetrelWriteCurvePlot";
// int NetrelDrawCurveSvg(const CurvePlot*, std::string* svg, char* message, size_t size): the
// plot as the text of an SVG document, or else 1 with the error's text in message.
inline constexpr const char* PlotModuleSvgEntry = "NetrelDrawCurveSvg";

// Writes plot to path, SVG or PNG by its extension (".svg", ".png"). Starts an off-screen
// Qt application when none runs. Throws AppError for another extension or a file that
// cannot be written.
void WriteCurvePlot(const CurvePlot& plot, const std::string& path);

// The plot as an SVG document or PNG image. Throws AppError when it cannot be drawn.
std::string DrawCurvePlot(const CurvePlot& plot, bool png);
