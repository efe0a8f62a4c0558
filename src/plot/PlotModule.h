// The curve's plot through the plot module (Qt Charts, rendered off screen), which only the
// runs that draw load.
#pragma once

#include <string>

#include "plot/CurvePlot.h"

// Writes plot to path through the plot module; throws AppError with the module's message,
// or when the module cannot be loaded.
void WriteCurvePlotModule(const CurvePlot& plot, const std::string& path);

// The plot as the text of an SVG document, through the plot module; throws as above.
std::string DrawCurveSvgModule(const CurvePlot& plot);
