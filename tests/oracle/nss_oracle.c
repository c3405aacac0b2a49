/* A stand-in for a name-service module, built once under each source name the oracle
 * puts on hosts lines (-DORACLE_MODULE=mdns4 gives the entry points of libnss_mdns4.so.2).
 * Each lookup appends "asked NAME" to the file that ORACLE_LOG names, then answers with
 * the status that ORACLE_STATUS gives it: a list "NAME=STATUS,...,*=STATUS", its own
 * name's entry or else the one for "*", STATUS one of SUCCESS (an entry of its own,
 * NAME.oracle.test at 198.51.100.1), NOTFOUND, UNAVAIL or TRYAGAIN. So the C library walks
 * the hosts line's action lists as each status leads it, and says on the way which
 * sources it asked. */
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <nss.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/nss_host_entry.h"

#define ORACLE_TEXT_OF(x) #x
#define ORACLE_TEXT(x) ORACLE_TEXT_OF(x)
#define ORACLE_ENTRY_OF(module, function) _nss_##module##_##function
#define ORACLE_ENTRY(module, function) ORACLE_ENTRY_OF(module, function)
#define ENTRY(function) ORACLE_ENTRY(ORACLE_MODULE, function)

static const char kName[] = ORACLE_TEXT(ORACLE_MODULE);

static void SayAsked(void) {
  const char* path = getenv("ORACLE_LOG");
  if (path == NULL) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[128] = "asked ";
  strncat(line, kName, sizeof line - 8);
  strcat(line, "\n");
  if (write(fd, line, strlen(line)) < 0) {
    /* Nothing to do: the runner finds the source missing from the log. */
  }
  close(fd);
}

/* The status ORACLE_STATUS gives this module. */
static enum nss_status Chosen(void) {
  const char* list = getenv("ORACLE_STATUS");
  const char* chosen = NULL;
  const size_t name_length = strlen(kName);
  for (const char* p = list; p != NULL && *p != '\0';) {
    const char* end = strchr(p, ',');
    if (end == NULL) end = p + strlen(p);
    const char* equals = memchr(p, '=', (size_t)(end - p));
    if (equals != NULL) {
      const size_t length = (size_t)(equals - p);
      if (length == name_length && memcmp(p, kName, length) == 0) {
        chosen = equals + 1;
        break;
      }
      if (length == 1 && *p == '*' && chosen == NULL) chosen = equals + 1;
    }
    p = *end == ',' ? end + 1 : end;
  }
  if (chosen == NULL) return NSS_STATUS_NOTFOUND;
  if (strncmp(chosen, "SUCCESS", 7) == 0) return NSS_STATUS_SUCCESS;
  if (strncmp(chosen, "UNAVAIL", 7) == 0) return NSS_STATUS_UNAVAIL;
  if (strncmp(chosen, "TRYAGAIN", 8) == 0) return NSS_STATUS_TRYAGAIN;
  return NSS_STATUS_NOTFOUND;
}

static enum nss_status Answer(struct hostent* result, char* buffer, size_t length, int* errnop,
                              int* h_errnop) {
  SayAsked();
  switch (Chosen()) {
    case NSS_STATUS_SUCCESS:
      break;
    case NSS_STATUS_UNAVAIL:
      *errnop = ENOENT;
      *h_errnop = NO_RECOVERY;
      return NSS_STATUS_UNAVAIL;
    case NSS_STATUS_TRYAGAIN:
      /* EAGAIN, not ERANGE: the C library would take ERANGE for a buffer too small. */
      *errnop = EAGAIN;
      *h_errnop = TRY_AGAIN;
      return NSS_STATUS_TRYAGAIN;
    default:
      *h_errnop = HOST_NOT_FOUND;
      return NSS_STATUS_NOTFOUND;
  }
  static const unsigned char kAddress[4] = {198, 51, 100, 1};
  char name[sizeof ((struct TestHostEntry*)0)->name];
  snprintf(name, sizeof name, "%.80s.oracle.test", kName);
  return FillHostEntry(result, buffer, length, kAddress, name, errnop, h_errnop);
}

enum nss_status ENTRY(gethostbyname2_r)(const char* name, int family, struct hostent* result,
                                        char* buffer, size_t length, int* errnop, int* h_errnop) {
  (void)name;
  if (family != AF_INET) {
    SayAsked();
    *h_errnop = HOST_NOT_FOUND;
    return NSS_STATUS_NOTFOUND;
  }
  return Answer(result, buffer, length, errnop, h_errnop);
}

enum nss_status ENTRY(gethostbyname_r)(const char* name, struct hostent* result, char* buffer,
                                       size_t length, int* errnop, int* h_errnop) {
  (void)name;
  return Answer(result, buffer, length, errnop, h_errnop);
}

enum nss_status ENTRY(gethostbyaddr_r)(const void* address, socklen_t size, int family,
                                       struct hostent* result, char* buffer, size_t length,
                                       int* errnop, int* h_errnop) {
  (void)address;
  (void)size;
  (void)family;
  return Answer(result, buffer, length, errnop, h_errnop);
}
