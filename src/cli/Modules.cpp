/*
 * Loads shared modules at run time and calls the plotting one. The two plot functions get an entry
 * point from ModuleSymbol, which opens the file that ModulePath picks. The entry point returns a
 * status and fills a message buffer; a nonzero status becomes an AppError here.
 */
#include "cli/Modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "platform/Errors.h"

std::string ModulePath(const std::string& file)
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return file;
    // Beside the tool in a build; in lib/netrel beside its bin where the package installs it.
    const std::filesystem::path beside = self.parent_path() / file;
    // For an executable /usr/bin/x the two parent_path steps give /usr, hence
    // /usr/lib/netrel/file.
    const std::filesystem::path installed =
        self.parent_path().parent_path() / "lib" / "netrel" / file;
    // When neither file exists the choice is beside, so the load error names that path.
    return (std::filesystem::exists(beside, error) || !std::filesystem::exists(installed, error)
                ? beside
                : installed)
        .string();
}

void* ModuleSymbol(const std::string& file, const char* symbol)
{
    // Only the tool's own module: never one found through the user's paths.
    const std::string path = ModulePath(file);
    // RTLD_NOW makes unresolved functions fail here, not at a later call. The handle is never
    // closed, which keeps the returned addresses valid.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (module == nullptr)
        throw AppError("cannot load " + path + ": " + dlerror());
    void* address = dlsym(module, symbol);
    if (address == nullptr)
        throw AppError("cannot load " + path + ": no " + symbol);
    return address;
}

void WriteCurvePlotModule(const CurvePlot& plot, const std::string& path)
{
    using Write = int (*)(const CurvePlot*, const char*, char*, std::size_t);
    const auto write = reinterpret_cast<Write>(ModuleSymbol(PlotModuleFile, PlotModuleEntry));
    std::array<char, 1024> message{};
    if (write(&plot, path.c_str(), message.data(), message.size()) != 0)
        throw AppError(message.data());
}

std::string DrawCurveSvgModule(const CurvePlot& plot)
{
    using Draw = int (*)(const CurvePlot*, std::string*, char*, std::size_t);
    // The module fills a std::string of the tool, so both must be built against the same C++
    // library ABI.
    const auto draw = reinterpret_cast<Draw>(ModuleSymbol(PlotModuleFile, PlotModuleSvgEntry));
    std::string svg;
    std::array<char, 1024> message{};
    if (draw(&plot, &svg, message.data(), message.size()) != 0)
        throw AppError(message.data());
    return svg;
}
