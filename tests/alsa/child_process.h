// Starting a program as a child with an environment of its own, stdin from /dev/null, stdout on
// a pipe or in a file of a folder, stderr in that folder: for the ALSA clients' tests and for
// the benchmarks that start the same programs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Starts argv (argv[0] looked up in PATH) in folder with the environment vecEnv ("NAME=value").
// With pnStdout, *pnStdout receives the reading end of a pipe from its stdout (closed on exec);
// otherwise stdout goes to "<name>.out". stderr goes to "<name>.err". Returns the child's pid, or
// -1 when it could not be started.
int StartChild(const std::vector<std::string>& vecArgv, const std::vector<std::string>& vecEnv,
               const std::filesystem::path& folder, int* pnStdout, const std::string& strName);
