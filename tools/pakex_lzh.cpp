// pakex-lzh: packs and unpacks one-member LHA archives with pakex's codec.
#include <cstdio>

int main() {
    std::fprintf(stderr, "pakex-lzh: not built yet\n");
    return 2;
}
