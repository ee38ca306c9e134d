// The start-up baseline: the least a C++ program built with our flags costs to run.
#include <iostream>

int main() { std::cout << "hello, world\n"; }
