// The parts of the tool that need large libraries, loaded only when a run needs them: the
// plot (Qt) and the sharing of samples among MPI ranks (Open MPI). A small network answers
// without loading either.
#pragma once

#include <string>

// The path of one of the tool's modules. It is looked for beside the program or shared
// library that holds this code (the tool, or the Python module) and beside the running
// executable, each in that folder, its parent and lib/netrel beside it (where the package
// installs the modules, two folders up from the Python module); the first that exists, else
// the first place.
std::string ModulePath(const std::string& file);

// Opens the module at ModulePath(file) (its symbols global, as Open MPI's plug-ins need) and
// returns the address of symbol; throws AppError naming the module when either fails.
void* ModuleSymbol(const std::string& file, const char* symbol);
