// The same dialogue written the usual way with C's standard I/O, for comparison.
#include <stdio.h>
#include <stdlib.h>

// Drops the rest of the line, stopping at end of input too.
static void SkipLine(void) {
  int c;
  while ((c = getchar()) != EOF && c != '\n') {
  }
}

static long long ReadNumber(const char* prompt) {
  long long value = 0;
  printf("%s", prompt);
  if (scanf("%lld", &value) != 1) exit(106);
  if (value < -32768 || value > 32767) exit(201);
  SkipLine();
  return value;
}

int main(void) {
  const long long a = ReadNumber("Cho biet so a: ");
  const long long b = ReadNumber("Cho biet so b: ");
  long long x = llabs(a), y = llabs(b);
  // For 12 and 18 the pair goes (18, 12), (12, 6), (6, 0), leaving 6 in x.
  while (y != 0) {
    const long long rest = x % y;
    x = y;
    y = rest;
  }
  printf("Uoc so chung lon nhat of a va b la: %lld\n", x);
  // x is 0 only when both numbers are 0; returning here keeps the division by x below from being
  // reached.
  if (x == 0) {
    fflush(stdout);
    return 200;
  }
  printf("Boi so chung nho nhat of %lld va %lld\n", a, b);
  printf(" la: %lld\n", llabs(a * b) / x);
  SkipLine();
  return 0;
}
