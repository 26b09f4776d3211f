// Prints a photo library read through the photo framework store as one JSON object on standard output, in the
// shape of scripts/inspect-library. Nothing is written anywhere.
#include <cstdio>

int main()
{
  std::fprintf(stderr, "inspect-library-photokit: not ready\n");
  return 1;
}
