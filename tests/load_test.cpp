// Loads the shared library as a host does, checks that the translator is ready at the first call
// and that a walk works, then unloads it. Exit status 0 on success.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

using ToCompact = const char* (*)(const char*);
using ToCompactNext = const char* (*)();
using ToPos = const char* (*)(const char*);

int failures = 0;

void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "load_test: %s\n", what);
        ++failures;
    }
}

bool same(const char* got, const char* want) {
    return got != nullptr && std::strcmp(got, want) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_test LIBRARY\n");
        return 2;
    }
    for (int cycle = 0; cycle < 2; ++cycle) {
        void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            std::fprintf(stderr, "load_test: %s\n", dlerror());
            return 1;
        }
        auto toCompact = reinterpret_cast<ToCompact>(dlsym(lib, "CMorvex_toCompact"));
        auto toCompactNext = reinterpret_cast<ToCompactNext>(dlsym(lib, "CMorvex_toCompactNext"));
        auto toPos = reinterpret_cast<ToPos>(dlsym(lib, "CMorvex_toPos"));
        expect(toCompact && toCompactNext && toPos, "a function is missing");
        if (toCompact && toCompactNext && toPos) {
            // A freshly loaded library has no saved tag yet.
            expect(toCompactNext() == nullptr, "next before any search is not null");
            expect(same(toCompact("NNFS1-----A----"), "NFS1A"), "first answer");
            expect(same(toCompactNext(), "NFSXA"), "second answer");
            expect(same(toPos(nullptr), "##Not Implemented"), "toPos");
            expect(same(toCompactNext(), "NFXXA"), "third answer");
            expect(toCompactNext() == nullptr, "end of walk");
        }
        expect(dlclose(lib) == 0, "dlclose failed");
    }
    return failures == 0 ? 0 : 1;
}
