#include "lib/run.hpp"

int main() { brindlewick::run(); }
