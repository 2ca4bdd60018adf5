#include <cstdio>

int main() {
    std::puts("orvane: the window is not built yet");
    return 0;
}
