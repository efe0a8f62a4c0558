#include "platform/Modules.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

#include "platform/Errors.h"

namespace {

// The folders a module may lie in, best first.
std::vector<std::filesystem::path> ModuleFolders()
{
    std::vector<std::filesystem::path> holders;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) != 0 && info.dli_fname != nullptr)
        holders.emplace_back(info.dli_fname);
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        holders.push_back(self);
    std::vector<std::filesystem::path> folders;
    for (const std::filesystem::path& holder : holders) {
        const std::filesystem::path folder =
            std::filesystem::weakly_canonical(holder, error).parent_path();
        // Beside it in a build (or its parent, for the Python module's own folder); in
        // lib/netrel beside its bin where the package installs the modules, which is also
        // two folders up from the Python module's lib/python3/dist-packages.
        folders.push_back(folder);
        folders.push_back(folder.parent_path());
        folders.push_back(folder.parent_path() / "lib" / "netrel");
        folders.push_back(folder.parent_path().parent_path() / "netrel");
    }
    return folders;
}

}  // namespace

std::string ModulePath(const std::string& file)
{
    const std::vector<std::filesystem::path> folders = ModuleFolders();
    std::error_code error;
    for (const std::filesystem::path& folder : folders)
        if (std::filesystem::exists(folder / file, error))
            return (folder / file).string();
    return folders.empty() ? file : (folders.front() / file).string();
}

void* ModuleSymbol(const std::string& file, const char* symbol)
{
    // Only the tool's own module: never one found through the user's paths.
    const std::string path = ModulePath(file);
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (module == nullptr)
        throw AppError("cannot load " + path + ": " + dlerror());
    void* address = dlsym(module, symbol);
    if (address == nullptr)
        throw AppError("cannot load " + path + ": no " + symbol);
    return address;
}
