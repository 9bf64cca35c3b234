// A tiny application program for staged test bundles: it runs until a signal ends it.
#include <unistd.h>

int main() {
  for (;;) ::pause();
}
