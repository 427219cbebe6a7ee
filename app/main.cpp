#include <cstdio>
int main() { std::puts("viewmint"); return 0; }
