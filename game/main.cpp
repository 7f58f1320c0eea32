#include <cstdio>

int main(int, char**)
{
    std::printf("ostra: engine start\n");
    return 0;
}
