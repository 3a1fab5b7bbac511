// Loads one shared library and prints how long dlopen took, in milliseconds.
// Run by dimora_bench in a fresh process for each measurement.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <library>\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    const auto end = std::chrono::steady_clock::now();
    if (handle == nullptr)
    {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    std::printf("%.3f\n", std::chrono::duration<double, std::milli>(end - start).count());
    return 0;
}
