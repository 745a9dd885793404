#include "program.cuh"

int main() {
  return run("mine_old");
}
