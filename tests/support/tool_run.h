// tavik-run as a process: its exit status, output and error output.
#pragma once

#include "state_files.h"

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tavik::test {

struct ToolRun {
    int status = -1; // exit status, or -1 when it did not exit
    std::string out, err;
};

// Runs tavik-run with `args` (as the shell splits them); its error output
// passes through a file in dir.
inline ToolRun run_tool(const std::string &args, const TempDir &dir)
{
    ToolRun r;
    const std::string err_file = dir.file("stderr.txt");
    FILE *p = popen((std::string(TAVIK_RUN_PATH) + " " + args + " 2>" + err_file).c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    if (st != -1 && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    std::vector<uint8_t> e = read_bytes(err_file);
    r.err.assign(e.begin(), e.end());
    return r;
}

} // namespace tavik::test
