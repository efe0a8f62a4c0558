// The parts of the tool that need large libraries, loaded only when a command needs them:
// the plot (Qt) and the sharing of samples among MPI ranks (Open MPI). A small network
// answers without loading either. The modules sit beside the executable.
#pragma once

#include <string>

#include "plot/CurvePlot.h"

// Writes plot to path through the plot module; throws AppError with the module's message,
// or when the module cannot be loaded.
void WriteCurvePlotModule(const CurvePlot& plot, const std::string& path);

// The plot as the text of an SVG document, through the plot module; throws as above.
std::string DrawCurveSvgModule(const CurvePlot& plot);

// The path of one of the tool's modules: beside the running executable, or else in
// lib/netrel beside the bin folder that holds it (where the package installs them).
std::string ModulePath(const std::string& file);

// Opens the module at path (its symbols global, as Open MPI's plug-ins need) and returns
// the address of symbol; throws AppError naming the module when either fails.
void* ModuleSymbol(const std::string& file, const char* symbol);
