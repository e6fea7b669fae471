// Benchmark of the debugger window's sound pane: prints timings, asserts nothing.
#include <cstdio>

int main()
{
    std::printf("apu pane: not measured yet\n");
    return 0;
}
