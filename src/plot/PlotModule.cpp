/*
 * Forwards plots to the plot module, whose entry points are looked up by name on each call.
 * Failures come back as a return code and text in a fixed buffer, which become an AppError here.
 */
#include "plot/PlotModule.h"

#include <array>

#include "platform/Errors.h"
#include "platform/Modules.h"

void WriteCurvePlotModule(const CurvePlot& plot, const std::string& path)
{
    using Write = int (*)(const CurvePlot*, const char*, char*, std::size_t);
    // The cast is unchecked, so the alias must match the module's signature exactly.
    const auto write = reinterpret_cast<Write>(ModuleSymbol(PlotModuleFile, PlotModuleEntry));
    std::array<char, 1024> message{};
    if (write(&plot, path.c_str(), message.data(), message.size()) != 0)
        throw AppError(message.data());
}

std::string DrawCurveSvgModule(const CurvePlot& plot)
{
    using Draw = int (*)(const CurvePlot*, std::string*, char*, std::size_t);
    const auto draw = reinterpret_cast<Draw>(ModuleSymbol(PlotModuleFile, PlotModuleSvgEntry));
    std::string svg;
    std::array<char, 1024> message{};
    if (draw(&plot, &svg, message.data(), message.size()) != 0)
        throw AppError(message.data());
    return svg;
}
