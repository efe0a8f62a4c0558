// The reliability curve drawn with Qt Charts, rendered off screen into an SVG or PNG file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exact/Analyses.h"

struct CurvePlot {
    std::string title;  // the network's name
    std::vector<CurvePoint> points;
    std::optional<double> requirement;  // drawn as a horizontal line
    std::optional<double> threshold;    // the p where R reaches the requirement: a vertical line
    bool logUnreliability = false;      // 1 - R on a logarithmic axis instead of R
};

// Writes bytes to path; when the write fails (a full disk), removes what was written and
// throws AppError naming the path.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// Throws AppError unless path ends in ".svg" or ".png".
void RequirePlotPath(const std::string& path);

// Writes plot to path, SVG or PNG by its extension (".svg", ".png"). Starts an off-screen
// Qt application when none runs. Throws AppError for another extension or a file that
// cannot be written.
void WriteCurvePlot(const CurvePlot& plot, const std::string& path);
