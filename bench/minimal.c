/* The yardstick: the smallest C program that answers the same questions the same way.
   It exists only to be measured against; the tool itself is built from cli/ and lookup/. */
#include <arpa/inet.h>
#include <ctype.h>
#include <limits.h>
#include <locale.h>
#include <netdb.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

static void upcase(char *s) {
  setlocale(LC_CTYPE, "");
  if (MB_CUR_MAX == 1) {
    for (; *s; ++s) *s = (char)toupper((unsigned char)*s);
    return;
  }
  mbstate_t st;
  memset(&st, 0, sizeof st);
  size_t left = strlen(s);
  while (left > 0) {
    wchar_t wc;
    size_t n = mbrtowc(&wc, s, left, &st);
    if (n == (size_t)-1 || n == (size_t)-2 || n == 0) return;
    wint_t up = towupper((wint_t)wc);
    if (up != (wint_t)wc) {
      char out[MB_LEN_MAX];
      mbstate_t os;
      memset(&os, 0, sizeof os);
      if (wcrtomb(out, (wchar_t)up, &os) == n)
        memcpy(s, out, n);
      else if (n == 1 && *s >= 'a' && *s <= 'z')
        *s = (char)(*s - 'a' + 'A');
    }
    s += n;
    left -= n;
  }
}

int main(int argc, char **argv) {
  const char *arg = argc > 1 ? argv[1] : "";
  char answer[100] = "";
  signal(SIGPIPE, SIG_IGN);
  if (argc == 1 || strncmp(arg, "-?", 2) == 0 || strncmp(arg, "/?", 2) == 0) {
    fputs("usage\n", stdout);
    return 0;
  }
  in_addr_t a = inet_addr(arg);
  if (a != INADDR_NONE) {
    struct hostent *h = gethostbyaddr(&a, 4, AF_INET);
    if (!h) {
      printf("2 - WSA Error %d Host: %s\n", h_errno, arg);
    } else if (h->h_name == NULL) {
      answer[0] = '\0';
    } else if (strlen(h->h_name) >= sizeof answer) {
      printf("3 - WSA Error %d Host: %s\n", h_errno, arg);
    } else {
      strcpy(answer, h->h_name);
      upcase(answer);
    }
  } else {
    struct hostent *h = gethostbyname(arg);
    if (!h || h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list ||
        !h->h_addr_list[0]) {
      printf("1 - WSA Error %d Host: %s\n", h_errno, arg);
    } else {
      struct in_addr in;
      memcpy(&in, h->h_addr_list[0], 4);
      strcpy(answer, inet_ntoa(in));
    }
  }
  fputs(answer, stdout);
  fputc('\n', stdout);
  /* A write that failed before the final flush is a failure too. */
  return fflush(stdout) == 0 && !ferror_unlocked(stdout) ? 0 : 2;
}
