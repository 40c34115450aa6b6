// A C++11 program of a library user: morvex.h and morvex::morvex need no newer C++.
#include <morvex.h>

#include <cstdio>
#include <cstring>

int main() {
    const char* compact = CMorvex_findFrom("NNFS1-----A----", 0, nullptr);
    if (compact == nullptr || std::strcmp(compact, "NFS1A") != 0) return 1;
    std::printf("%s\n", compact);
    return 0;
}
