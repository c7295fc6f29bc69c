#include <iostream>

int main() {
  std::cout << "kivrotan\n";
  return 0;
}
