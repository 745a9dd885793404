// The library's executable: prints the banner and exits. It makes no runtime call.
#include <cstdio>

int main() {
  std::printf("VARUZOVE3: Cuda Library Tests.\n");
  return 0;
}
